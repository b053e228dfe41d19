// tests/support/df_fixtures.cpp -- hand-made current-format drawing images.
#include "tests/support/df_fixtures.h"

#include <cstring>
#include <stdexcept>

namespace dft {

namespace {
// Upper part of each record's header word; the kind is OR-ed into the low bits, so an entry (3)
// starts with 0xDDFC0003.
constexpr uint32_t TAG = 0xDDFC0000u;
}

DfImage::DfImage() : bytes_(1024, 0) {
    const char sig[] = "DF V2.0 3-D Drawing File\r\n";
    std::memcpy(bytes_.data(), sig, sizeof sig); // 26 characters and the NUL
    const uint8_t empty_tag[] = {0x0D, 0x1A, 0x0A, 0x00};
    std::memcpy(bytes_.data() + 32, empty_tag, sizeof empty_tag);
}

// The first call on a new image returns 256, the word just past the 1024-byte header. Growing may
// move the buffer, so pointers into bytes() don't survive it.
int32_t DfImage::add_block() {
    int32_t w = static_cast<int32_t>(bytes_.size() / 4);
    bytes_.resize(bytes_.size() + 1024, 0);
    return w;
}

// Writes the low byte first whatever the host's byte order. It throws rather than grows, so the
// block must have been added before.
void DfImage::put_u32(size_t byte, uint32_t v) {
    if (byte + 4 > bytes_.size()) throw std::out_of_range("DfImage::put_u32");
    for (int i = 0; i < 4; ++i) bytes_[byte + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t DfImage::get_u32(size_t byte) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_.at(byte + i)) << (8 * i);
    return v;
}

int32_t DfImage::put_entry(int32_t w, const std::string& name, int32_t first, int32_t end,
                           int32_t word6, int32_t word7, int32_t kind) {
    size_t at = 4 * static_cast<size_t>(w);
    // 40 fixed bytes, the name and its NUL, rounded up to whole words: "segments" needs 49, so it
    // takes 52 bytes or 13 words.
    size_t size = (40 + name.size() + 1 + 3) / 4 * 4;
    if (at + size > bytes_.size()) throw std::out_of_range("DfImage::put_entry");
    // Clearing first supplies the NUL, the padding and the words not set below, even over an
    // earlier record.
    std::memset(bytes_.data() + at, 0, size);
    put_u32(at, TAG | 3);
    put_u32(at + 12, static_cast<uint32_t>(name.size()));
    put_u32(at + 16, static_cast<uint32_t>(first));
    put_u32(at + 20, static_cast<uint32_t>(end));
    put_u32(at + 24, static_cast<uint32_t>(word6));
    put_u32(at + 28, static_cast<uint32_t>(word7));
    put_u32(at + 36, static_cast<uint32_t>(kind));
    std::memcpy(bytes_.data() + at + 40, name.data(), name.size());
    return w + static_cast<int32_t>(size / 4);
}

int32_t DfImage::put_end(int32_t w) {
    put_u32(4 * static_cast<size_t>(w), TAG | 2);
    put_u32(4 * static_cast<size_t>(w) + 4, 0);
    return w + 2;
}

// The target is stored unchecked, so a test can point it anywhere.
int32_t DfImage::put_link(int32_t w, int32_t target) {
    put_u32(4 * static_cast<size_t>(w), TAG | 1);
    put_u32(4 * static_cast<size_t>(w) + 4, static_cast<uint32_t>(target));
    return w + 2;
}

// `size_bytes` should be a multiple of 4 and cover the header word: the returned offset is rounded
// down, so after 30 bytes the next record would overlap the last two.
int32_t DfImage::put_record(int32_t w, int kind, size_t size_bytes) {
    size_t at = 4 * static_cast<size_t>(w);
    if (at + size_bytes > bytes_.size()) throw std::out_of_range("DfImage::put_record");
    std::memset(bytes_.data() + at, 0, size_bytes);
    put_u32(at, TAG | static_cast<uint32_t>(kind));
    return w + static_cast<int32_t>(size_bytes / 4);
}

std::vector<uint8_t> df_skeleton() {
    DfImage img;
    int32_t w = img.add_block();
    // 269 is 256 plus the entry's own 13 words, which is where the end record lands.
    w = img.put_entry(w, "segments", 256, 269, 0, 0, 2);
    img.put_end(w);
    return img.bytes();
}

} // namespace dft
