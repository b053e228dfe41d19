// fuzz/legacy_fuzz.cpp -- libFuzzer target: a legacy drawing loaded, walked, measured and every
// record decoded. Inputs go through a file, as the converter reads them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "platform/platform.h"
#include "tests/support/walk_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0; // a size cap keeps runs fast
    static std::string path = [] {
        std::string dir, name;
        if (!pf_temp_dir(dir) || !pf_temp_file(dir, "FUZZ", name)) std::abort();
        pf_set_message_sink([](const char*, const char*) {});
        return name;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    LegacyRect area{0, 0, 32767, 32767};
    LegacySetValidArea(&area);
    if (LegacyFile* legacy = LegacyLoad(path.c_str())) {
        dft::walk_legacy(legacy);
        LegacyClose(legacy);
    }
    return 0;
}
