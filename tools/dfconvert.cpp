// tools/dfconvert.cpp -- the dfconvert program: each argument names one drawing, converted in turn.
// Exit status: 0 when every conversion completed, 1 after a reported failure, 2 when memory ran
// out while a legacy drawing was read.
#include <cstdio>
#include <cstring>

#include "dfdraw/convert.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: dfconvert [--verbose] [--] DRAWING...\n"
                 "Converts each legacy 2-D drawing (\"DF V0.3\" or \"DF V1.0\") in place into a\n"
                 "\"DF V2.0 3-D Drawing File\"; \".drw\" is added to a name without extension.\n"
                 "\n"
                 "  --verbose  tell what each run read and converted\n"
                 "  --help     show this text\n"
                 "  --version  show the version\n");
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool verbose = false;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("dfconvert %s\n", DF_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(a, "--verbose") == 0) {
            verbose = true;
            continue;
        }
        if (a[0] == '-' && a[1] == '-') {
            std::fprintf(stderr, "dfconvert: unknown option %s\n", a);
            usage(stderr);
            return 1;
        }
        break;
    }
    if (i >= argc) return DF_ConvertRun(nullptr) ? 0 : 1;

    bool all_completed = true;
    for (; i < argc; ++i) {
        DF_ConvertReport report;
        int rc = DF_ConvertRun(argv[i], &report);
        if (!rc) all_completed = false;
        // The drawings after it are left alone, as when the process ended there.
        if (report.out_of_memory) return 2;
        if (verbose && rc)
            std::printf("%s: %d segments, %lld primitive records read, %lld records converted; "
                        "legacy file kept as %s\n",
                        report.legacy_path.c_str(), report.segments,
                        static_cast<long long>(report.primitives),
                        static_cast<long long>(report.written), report.old_path.c_str());
    }
    return all_completed ? 0 : 1;
}
