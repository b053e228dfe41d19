// Tests of the data blocks that instance and wall records refer to by key: their records in the
// "properties" and "walljoints" segments, and their keys surviving a flush and reopen.
#include <gtest/gtest.h>

#include <cstring>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Blocks are put into the lists of the open DF_File, records carrying their keys go into a layer,
// and the outcome is read back from the lists and from raw record bytes. Most tests go through
// reopen, so what they check afterwards has been through the stored drawing; the record layout
// test calls the save step directly and reads the segment it fills. All share f, which reopen
// replaces, so segment and block pointers taken before it are dead and must be looked up again,
// while keys stay usable.
class DataBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("d.dwg"));
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override {
        // f is null when an open failed, in SetUp or in reopen.
        if (f) DF_Close(f);
    }
    DF_PropertyBlock& add_block(const std::string& bytes, uint32_t tag) {
        DF_PropertyBlock b;
        b.storage.assign(bytes.begin(), bytes.end());
        b.length = static_cast<uint32_t>(bytes.size());
        b.tag = tag;
        b.owned = true;
        b.key = iDF_NewBlockKey(f);
        f->property_blocks.push_front(std::move(b));
        DF_PropertyBlock& front = f->property_blocks.front();
        // Set only after the move, so that data points into the storage of the list's own element.
        front.data = front.storage.data();
        return front;
    }
    // An instance record naming `symbol`, with `key` as its attached block.
    int32_t put_instance(DF_Segment* seg, const std::string& symbol, uint32_t key) {
        // 56 fixed bytes, the name and its terminating zero, rounded up to whole words: "DOOR"
        // gives 56 + 4 + 1 = 61, so 64.
        uint32_t size = (56 + static_cast<uint32_t>(symbol.size()) + 1 + 3) & ~3u;
        // The listed words start at byte 4 of the record: the name length lands at byte 12, the
        // category, left 0, at 16 and the key at 28.
        int32_t x = put_record(seg, DF_REC_INSTANCE, size,
                               {0, 0, static_cast<int32_t>(symbol.size()), 0, 10, 20,
                                static_cast<int32_t>(key)});
        std::memcpy(iDF_BlockRest(f, x).data() + 56, symbol.c_str(), symbol.size() + 1);
        return x;
    }
    void reopen() {
        ASSERT_TRUE(flush_drawing(f));
        DF_Close(f);
        f = DF_Open(tmp.file("d.dwg").c_str(), "rw");
        ASSERT_NE(f, nullptr);
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
};

TEST_F(DataBlocks, FiveBytesMakeAThirtyTwoByteRecord) {
    add_block("abcde", 77);
    ASSERT_EQ(iDF_SavePropertyBlocks(f), 1);
    DF_Segment* props = DF_FindSegment(f, "properties", DF_KIND_SYSTEM);
    ASSERT_NE(props, nullptr);
    auto recs = stream_records(props);
    ASSERT_EQ(recs.size(), 2u); // the block record and the end record
    // 24 bytes precede the data, and 24 + 5 = 29 rounds up to 32; the three bytes left over must
    // be zero.
    EXPECT_EQ(recs[0].size(), 32u);
    EXPECT_EQ(load_u32(recs[0].data() + 12), 5u);
    EXPECT_EQ(load_u32(recs[0].data() + 16), 77u);
    EXPECT_EQ(std::memcmp(recs[0].data() + 24, "abcde\0\0\0", 8), 0);
}

TEST_F(DataBlocks, KeysSurviveAFlushAndReopen) {
    uint32_t k1 = add_block("first", 1).key;
    uint32_t k2 = add_block("second block", 2).key;
    EXPECT_NE(k1, k2);
    DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL);
    DF_CreateSegment(f, "L", DF_KIND_LAYER);
    DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    put_instance(layer, "DOOR", k2);
    put_instance(layer, "DOOR", 9999); // no such block
    put_instance(layer, "NONE", k1);   // no such symbol
    reopen();

    ASSERT_EQ(f->property_blocks.size(), 2u);
    // Loading pushes each block in front: the stored order comes back reversed.
    EXPECT_EQ(f->property_blocks.front().key, k1);
    DF_PropertyBlock* b2 = iDF_FindPropertyBlock(f, k2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b2->data), b2->length), "second block");
    EXPECT_EQ(b2->tag, 2u);
    EXPECT_FALSE(b2->owned);
    EXPECT_GT(iDF_NewBlockKey(f), std::max(k1, k2)); // fresh keys stay unique

    DF_Segment* door = DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL);
    // Both "DOOR" instances count, even the one whose key matches no block.
    EXPECT_EQ(door->ref_count, 2);
    layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    auto recs = stream_records(layer);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(load_u32(recs[0].data() + 28), k2);
    EXPECT_EQ(load_i32(recs[0].data() + 16), 19); // the category of "DOOR"
    EXPECT_EQ(load_u32(recs[1].data() + 28), 0u); // an unknown key becomes none
    // A missing symbol does not cost the record its key; only its category stays 0.
    EXPECT_EQ(load_u32(recs[2].data() + 28), k1);
    EXPECT_EQ(load_i32(recs[2].data() + 16), 0);
}

TEST_F(DataBlocks, WallJointsAreMarkedUsedWhenAWallRefersToThem) {
    DF_WallJointBlock j;
    j.storage = {1, 2, 3, 4, 5, 6, 7, 8};
    j.length = 8;
    j.owned = true;
    j.key = iDF_NewBlockKey(f);
    f->wall_joint_blocks.push_front(std::move(j));
    f->wall_joint_blocks.front().data = f->wall_joint_blocks.front().storage.data();
    uint32_t key = f->wall_joint_blocks.front().key;
    DF_CreateSegment(f, "L", DF_KIND_LAYER);
    // The key is the ninth listed word, so it sits at byte 36, and 12345, which names no block,
    // follows at byte 40.
    put_record(DF_FindSegment(f, "L", 3), DF_REC_WALL, 56,
               {0, 0, 0, 0, 10, 0, 4, 0, static_cast<int32_t>(key), 12345});
    reopen();
    ASSERT_EQ(f->wall_joint_blocks.size(), 1u);
    // The test never sets this flag itself; it comes from the wall's key being matched to the
    // block.
    EXPECT_TRUE(f->wall_joint_blocks.front().used);
    EXPECT_EQ(f->wall_joint_blocks.front().length, 8u);
    auto recs = stream_records(DF_FindSegment(f, "L", 3));
    EXPECT_EQ(load_u32(recs[0].data() + 36), key);
    EXPECT_EQ(load_u32(recs[0].data() + 40), 0u); // no block of that key
}

TEST_F(DataBlocks, DetachReleasesTheBlockAndTheNextSaveDropsIt) {
    uint32_t k = add_block("gone", 3).key;
    DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL);
    DF_CreateSegment(f, "L", DF_KIND_LAYER);
    DF_Segment* layer = DF_FindSegment(f, "L", DF_KIND_LAYER);
    put_instance(layer, "DOOR", k);
    // DF_DetachData gets only the segment, so the cursor must first rest on the instance.
    DF_Rewind(layer);
    DF_NextPrimitive(layer);
    EXPECT_EQ(DF_DetachData(layer), 1);
    EXPECT_EQ(DF_DetachData(layer), 0); // nothing attached any more
    // The entry stays in the list with null data until the save leaves it out.
    EXPECT_EQ(f->property_blocks.front().data, nullptr);
    reopen();
    EXPECT_TRUE(f->property_blocks.empty());
}

} // namespace
