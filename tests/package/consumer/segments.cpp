// Prints the segments of a drawing with their record counts.
#include <cstdio>
#include <dfdraw/df.h>

int main(int argc, char** argv) {
    DF_File* file = argc > 1 ? DF_OpenReadOnly(argv[1]) : nullptr;
    // The comma expression prints the error and yields 1, so a missing argument and a failed open
    // end the same way, with no file to close.
    if (file == nullptr) return std::fprintf(stderr, "%s\n", DF_ErrorText(DF_Error)), 1;
    char name[224];
    for (DF_Segment* s = DF_NextSegment(file, nullptr, DF_KIND_ANY); s;
         s = DF_NextSegment(file, s, DF_KIND_ANY))
        std::printf("%s %d\n", DF_GetSegmentName(s, name, sizeof name), DF_CountPrimitives(s));
    return DF_Close(file) ? 0 : 1;
}
