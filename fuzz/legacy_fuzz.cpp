// fuzz/legacy_fuzz.cpp -- libFuzzer target: a legacy drawing loaded from a descriptor, every
// segment walked and every record decoded, measured.
//
// What must hold for every input that loads:
// - no segment's walk meets more records than the file can hold (a stream that links back into
//   itself ends at the first repeat), and the directory lists no more segments than that;
// - every record a walk stands on lies inside the loaded file;
// - reading changes nothing: a second walk of everything meets the same records.
#include <cstdint>

#include "dfdraw/legacy.h"
#include "fuzz/fuzz_support.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "tests/support/walk_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), true);
    (void)once;
    static dffuzz::MemFile input;
    input.set(data, size);
    LegacyRect area{0, 0, 32767, 32767};
    LegacySetValidArea(&area);
    LegacyFile* legacy = LegacyLoadFd(input.fd(), "fuzz.drw");
    if (legacy == nullptr) return 0;
    // Every record takes two bytes at least, every directory entry more.
    const size_t limit = size / 2 + 1;
    // Offset 256 (the directory's first record) is inside every loaded drawing.
    const uint8_t* base = LegacyOffsetToPointer(legacy, 256) - 256;
    size_t segments = 0;
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, 1); seg;
         seg = LegacyNextSegment(legacy, seg, 1)) {
        dffuzz::require(++segments <= limit, "more segments than the file can hold");
        LegacyRewind(seg);
        size_t records = 0;
        while (LegacyNextRecord(seg) != 2) {
            dffuzz::require(++records <= limit, "a walk met more records than the file can hold");
            std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
            dffuzz::require(!rec.empty(), "a walk stands on no record");
            size_t at = static_cast<size_t>(rec.data() - base);
            dffuzz::require(rec.data() >= base && rec.size() >= 2 &&
                                LegacyOffsetToPointer(legacy, static_cast<uint32_t>(at)) == rec.data() &&
                                LegacyOffsetToPointer(legacy, static_cast<uint32_t>(at + rec.size() - 1)) ==
                                    rec.data() + rec.size() - 1,
                            "a record that does not lie inside the loaded file");
        }
    }
    int64_t first = dft::walk_legacy(legacy);
    int64_t second = dft::walk_legacy(legacy);
    dffuzz::require(first == second, "a second walk met other records");
    LegacyClose(legacy);
    return 0;
}
