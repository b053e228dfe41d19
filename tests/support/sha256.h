// tests/support/sha256.h -- SHA-256 of byte strings, for digests of whole files that tests keep
// in the repository (the golden check of conversion outputs).
#ifndef DF_TESTS_SUPPORT_SHA256_H
#define DF_TESTS_SUPPORT_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dft {

// Feeds bytes in any number of pieces; hex() or digest() ends the message and gives the digest
// (the object then starts over with an empty message).
class Sha256 {
  public:
    Sha256() { reset(); }
    Sha256& update(std::span<const uint8_t> bytes);
    Sha256& update(std::string_view text);
    std::array<uint8_t, 32> digest();
    std::string hex(); // 64 lower-case hex digits

  private:
    void reset();
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> h_{};
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0; // bytes fed so far
};

std::string sha256_hex(std::span<const uint8_t> bytes);

} // namespace dft

#endif
