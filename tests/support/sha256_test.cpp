// Known answers of SHA-256: the FIPS 180-4 examples, messages whose padding ends exactly at or
// just past a block boundary, and the same digest whatever pieces the message is fed in.
#include "tests/support/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dft::Sha256;

struct Answer {
    std::string message;
    const char* digest;
};

TEST(Sha256, KnownAnswers) {
    const Answer answers[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // 55 bytes: the padding fits the block; 56: it needs one more; 64: a whole block of data.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Answer& a : answers)
        EXPECT_EQ(Sha256().update(a.message).hex(), a.digest) << a.message.size() << " bytes";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::vector<uint8_t> message(300);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string whole = dft::sha256_hex(message);
    std::span<const uint8_t> all(message);
    for (size_t cut = 0; cut <= message.size(); ++cut) {
        Sha256 h;
        h.update(all.first(cut)).update(std::span<const uint8_t>()).update(all.subspan(cut));
        ASSERT_EQ(h.hex(), whole) << "cut at " << cut;
    }
    // A digest ends the message: the object goes on with an empty one.
    Sha256 h;
    h.update("abc").hex();
    EXPECT_EQ(h.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
