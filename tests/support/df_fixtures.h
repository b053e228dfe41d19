// tests/support/df_fixtures.h -- hand-made current-format drawing images. Each image is built
// word by word from the file layout, independently of the library, so that tests can compare
// what the library writes against it and can damage it on purpose.
#ifndef DF_TESTS_SUPPORT_DF_FIXTURES_H
#define DF_TESTS_SUPPORT_DF_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace dft {

// A current-format file image under construction. Offsets are word offsets (bytes / 4).
class DfImage {
  public:
    // The header block alone (signature, empty tag), 1024 bytes.
    DfImage();
    // Appends one zeroed 1024-byte block; returns its first word offset.
    int32_t add_block();
    // Writes records at word offset `w`; each returns the word offset just after the record.
    int32_t put_entry(int32_t w, const std::string& name, int32_t first, int32_t end,
                      int32_t word6, int32_t word7, int32_t kind);
    int32_t put_end(int32_t w);
    int32_t put_link(int32_t w, int32_t target);
    // A record of `kind` of `size_bytes` bytes with its header word and zero fields.
    int32_t put_record(int32_t w, int kind, size_t size_bytes);
    void put_u32(size_t byte, uint32_t v);
    uint32_t get_u32(size_t byte) const;
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The 2048-byte skeleton of an empty drawing: header block, then the entry of "segments"
// (first 256, end 269, words 6 and 7 zero) and an end record.
std::vector<uint8_t> df_skeleton();

} // namespace dft

#endif
