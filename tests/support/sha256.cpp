// tests/support/sha256.cpp -- SHA-256 as FIPS 180-4 defines it: 64-byte blocks, big-endian words,
// the length in bits at the end of the padding.
#include "tests/support/sha256.h"

#include <algorithm>
#include <cstring>

namespace dft {

namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must stay between 1 and 31, since a shift by 32 is undefined; the callers here use 2 to 25.
uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

} // namespace

// The old bytes stay in `buffer_`; only its first `buffered_` bytes count, so zeroing that counter
// discards them.
void Sha256::reset() {
    h_ = kInitial;
    buffered_ = 0;
    length_ = 0;
}

// Reads exactly 64 bytes at `block` and changes only `h_`, so `update` can pass either `buffer_`
// or the caller's own bytes without a copy.
void Sha256::compress(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    // Each word needs words up to 16 places back and as near as 2, so the array must be filled in
    // ascending order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from `h` down to `a` so that each variable takes its neighbour's old
        // value; `e` must read `d` before `d` is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

Sha256& Sha256::update(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return *this; // an empty span may have no data pointer for memcpy
    length_ += bytes.size();
    size_t i = 0;
    // Between calls `buffered_` is below 64. With 40 bytes held and 100 fed, 24 complete the
    // block, 64 are compressed straight from the input and 12 are kept.
    if (buffered_ > 0) {
        size_t take = std::min(bytes.size(), buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
        buffered_ += take;
        i = take;
        // Without this return, the copy at the end would overwrite the bytes already held.
        if (buffered_ < buffer_.size()) return *this;
        compress(buffer_.data());
        buffered_ = 0;
    }
    for (; bytes.size() - i >= 64; i += 64)
        compress(bytes.data() + i);
    std::memcpy(buffer_.data(), bytes.data() + i, bytes.size() - i);
    buffered_ = bytes.size() - i;
    return *this;
}

Sha256& Sha256::update(std::string_view text) {
    return update(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::array<uint8_t, 32> Sha256::digest() {
    // Taken before the padding goes through `update`, which adds to `length_` too.
    const uint64_t bits = length_ * 8;
    // A 0x80 byte, zeros up to 56 bytes into a block, then the length as 64 big-endian bits.
    uint8_t pad[72] = {0x80};
    // `n + 8` bytes fill the last block exactly: 55 held gives `n` = 1 and 9 bytes; 56 leaves no
    // room for the length, so `n` = 64 and all 72 bytes of `pad` are used.
    size_t n = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i)
        pad[n + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(std::span<const uint8_t>(pad, n + 8));
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < 8; ++i)
        for (size_t j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    reset();
    return out;
}

// Calls `digest`, so the message ends here and a second call gives the digest of an empty one.
std::string Sha256::hex() {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest()) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    return Sha256().update(bytes).hex();
}

} // namespace dft
