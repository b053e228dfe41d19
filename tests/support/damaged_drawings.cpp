// tests/support/damaged_drawings.cpp -- small drawings with planted damage.
#include "tests/support/damaged_drawings.h"

#include <cstring>
#include <utility>

namespace dft {

LegacyBuilder small_layer_drawing(LRec middle) {
    LegacyBuilder b;
    // The layer goes in first and `middle` second within it; link_from_middle() relies on this
    // when it asks for record_offset(0, 1).
    size_t l = b.segment("L", 3);
    b.add(l, {lline(1, 1, 9, 9), std::move(middle), lcircle(5, 5, 3)});
    size_t s = b.segment("S", 4);
    b.add(s, lline(0, 0, 1, 1));
    return b;
}

std::vector<uint8_t> link_from_middle(std::function<uint32_t(uint32_t)> target) {
    LegacyBuilder b = small_layer_drawing();
    std::vector<uint8_t> bytes = b.build();
    uint32_t at = b.record_offset(0, 1);
    bytes[at] = 1; // a link record
    bytes[at + 1] = 0;
    // The callback gets the record's own offset, so returning it unchanged makes a link to itself.
    uint32_t t = target(at);
    std::memcpy(bytes.data() + at + 2, &t, 4);
    return bytes;
}

std::vector<uint8_t> current_layer(std::function<void(DfImage&, int32_t)> tail) {
    DfImage img;
    int32_t w = img.add_block();
    w = img.put_entry(w, "segments", 256, 0, 0, 0, 2);
    w = img.put_entry(w, "L", 512, 0, 1, -1, 3);
    img.put_end(w);
    img.add_block();
    // The 28-byte record fills 7 words, so `at` is 512 + 7 = 519, the word after it. No end record
    // is written here; closing the stream is up to `tail`.
    int32_t at = img.put_record(512, 5, 28);
    tail(img, at);
    return img.bytes();
}

} // namespace dft
