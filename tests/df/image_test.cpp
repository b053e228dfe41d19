// Tests of the memory image: growth by blocks across chunks, block ends, stored offsets checked
// against the image, and odd file lengths.
#include <gtest/gtest.h>

#include <algorithm>

#include "df/df_internal.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

TEST(Image, BlocksFillChunkZeroThenOpenChunkOne) {
    TempDir tmp;
    DF_File* f = open_new_drawing(tmp.file("i.dwg"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size_words, 512);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(iDF_AppendBlock(f), 512 + 256 * i);
        EXPECT_EQ(f->image.size(), 1u);
    }
    EXPECT_EQ(f->size_words, 4096);
    EXPECT_EQ(iDF_AppendBlock(f), 4096);
    ASSERT_EQ(f->image.size(), 2u);
    EXPECT_EQ(f->image[1]->first_word, 4096);
    EXPECT_EQ(f->size_words, 4352);
    // Word 4095 is the last of chunk 0, 4096 the first of chunk 1.
    EXPECT_EQ(iDF_BlockRest(f, 4095).data(), f->image[0]->data.data() + 16380);
    EXPECT_EQ(iDF_BlockRest(f, 4096).data(), f->image[1]->data.data());
    EXPECT_TRUE(iDF_BlockRest(f, 0).empty()); // word 0 exists but means none
    DF_Close(f);
}

// A large image: its chunks (from slabs of growing size, some of them large pages) start
// zeroed, each at its own bytes, and a write into one shows in no other.
TEST(Image, ManyChunksStartZeroAndDoNotOverlap) {
    TempDir tmp;
    DF_File* f = open_new_drawing(tmp.file("i.dwg"));
    ASSERT_NE(f, nullptr);
    while (f->image.size() < 600) ASSERT_NE(iDF_AppendBlock(f), 0);
    for (size_t i = 0; i < f->image.size(); ++i) {
        ASSERT_EQ(f->image[i]->first_word, static_cast<int32_t>(4096 * i));
        if (i == 0) continue; // the skeleton's bytes
        const auto& data = f->image[i]->data;
        ASSERT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; })) << i;
    }
    for (size_t i = 1; i < f->image.size(); ++i) {
        f->image[i]->data.front() = static_cast<uint8_t>(i);
        f->image[i]->data.back() = static_cast<uint8_t>(i + 1);
    }
    for (size_t i = 1; i < f->image.size(); ++i) {
        EXPECT_EQ(f->image[i]->data.front(), static_cast<uint8_t>(i)) << i;
        EXPECT_EQ(f->image[i]->data.back(), static_cast<uint8_t>(i + 1)) << i;
    }
    DF_Close(f);
}

TEST(Image, EndOfBufferAndOffsetChecks) {
    TempDir tmp;
    MessageLog log;
    DF_File* f = open_new_drawing(tmp.file("i.dwg"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(iDF_EndOfBuffer(f, 256), 512);
    EXPECT_EQ(iDF_EndOfBuffer(f, 511), 512);
    EXPECT_EQ(iDF_ConvertThisOffset(f, 300), 300);
    EXPECT_EQ(iDF_ConvertThisOffset(f, 0), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(iDF_EndOfBuffer(f, 512), 0);
    EXPECT_EQ(iDF_ConvertThisOffset(f, -5), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DF Error: iDF_EndOfBuffer",
                                                     "DF Error: iDF_ConvertThisOffset"}));
    DF_Close(f);
}

TEST(Image, FileEndingInsideABlockGrowsFromTheNextWholeBlock) {
    TempDir tmp;
    std::vector<uint8_t> b = df_skeleton();
    b.resize(2048 + 40); // ten words of a third block
    write_bytes(tmp.file("odd.dwg"), b);
    DF_File* f = DF_Open(tmp.file("odd.dwg").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size_words, 522);
    EXPECT_EQ(iDF_EndOfBuffer(f, 515), 522); // the part block holds no more than the file did
    EXPECT_EQ(iDF_AppendBlock(f), 768);
    EXPECT_EQ(f->size_words, 1024);
    DF_Close(f);
}

} // namespace
