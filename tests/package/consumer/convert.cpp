// Converts each drawing named on the command line, showing the library's reports its own way.
#include <cstdio>
#include <dfdraw/convert.h>
#include <dfdraw/df.h>

static void show(const char* title, const char* text, void* context) {
    std::printf("%s [%s] %s\n", static_cast<const char*>(context), title, text);
}

int main(int argc, char** argv) {
    DF_SetMessageHandler(show, const_cast<char*>("report:"));
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        DF_ConvertReport report;
        if (DF_ConvertRun(argv[i], &report))
            std::printf("%s: %d segments\n", report.legacy_path.c_str(), report.segments);
        else
            std::printf("%s: failed (%s)\n", argv[i], DF_ErrorText(DF_Error)), ++failed;
    }
    return failed;
}
