// fuzz/drawing_fuzz.cpp -- libFuzzer target: a current-format drawing opened from memory,
// every segment walked, every record read and measured, one layer moved.
#include <cstdint>

#include "dfdraw/df.h"
#include "platform/platform.h"
#include "tests/support/walk_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static bool quiet = [] {
        pf_set_message_sink([](const char*, const char*) {});
        return true;
    }();
    (void)quiet;
    if (DF_File* f = DF_OpenFromMemory("fuzz", data, size)) {
        dft::walk_drawing(f);
        DF_Close(f);
    }
    return 0;
}
