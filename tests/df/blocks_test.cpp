// Tests of how streams are laid into blocks: appending, inserting in front of the cursor (in the
// block, into a full block, into two new blocks), and deleting with the cursor held.
#include <gtest/gtest.h>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

class Blocks : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("b.dwg"));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
        seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
        ASSERT_NE(seg, nullptr);
    }
    void TearDown() override { DF_Close(f); }

    // Appends points with x = 0, 1, ..., n - 1.
    void points(int n) {
        for (int i = 0; i < n; ++i) ASSERT_NE(put_point(seg, i, 0), 0);
    }
    // Puts the cursor on the item record with index i (0-based) of a stream of points.
    void cursor_on(int i) {
        DF_Rewind(seg);
        for (int k = 0; k <= i; ++k) ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);
    }
    // A property-block record of exactly `words` words.
    int32_t blob(int32_t words) {
        return put_record(seg, DF_REC_BLOB, 4 * words, {0, 0, 4 * words - 24});
    }
    int kind_at(int32_t w) { return iDF_RecordKind(iDF_BlockRest(f, w).data()); }
    int32_t link_target(int32_t w) { return load_i32(iDF_BlockRest(f, w).data() + 4); }
    static std::vector<int32_t> seq(int from, int to) { // from .. to - 1
        std::vector<int32_t> v;
        for (int i = from; i < to; ++i) v.push_back(i);
        return v;
    }
    static std::vector<int32_t> cat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* seg = nullptr;
};

TEST_F(Blocks, FirstRecordOpensTheFirstBlock) {
    int32_t size_before = f->size_words;
    int32_t x = put_point(seg, 7, 8);
    EXPECT_EQ(x, size_before); // a new block at the end of the image
    EXPECT_EQ(x % DF_BLOCK_WORDS, 0);
    EXPECT_EQ(seg->first, x);
    EXPECT_EQ(seg->cursor, x);
    EXPECT_EQ(seg->end, x + 5);
    EXPECT_EQ(kind_at(x + 5), DF_REC_END);
    EXPECT_TRUE(f->image_dirty);
    EXPECT_TRUE(f->modified);
}

TEST_F(Blocks, AppendThatJustFitsStaysAndOneWordMoreOpensABlock) {
    points(10); // 50 words; the end record at word 50 of the block
    int32_t b = seg->first;
    int32_t x = blob(204); // 50 + 204 + 2 = 256: the end record fills the last two words
    EXPECT_EQ(x, b + 50);
    EXPECT_EQ(seg->end, b + 254);
    EXPECT_EQ(kind_at(b + 254), DF_REC_END);

    DF_Segment* other = seg;
    DF_CreateSegment(f, "M", DF_KIND_LAYER);
    seg = DF_FindSegment(f, "M", DF_KIND_LAYER);
    points(10);
    int32_t b2 = seg->first;
    x = blob(205);
    EXPECT_NE(x / DF_BLOCK_WORDS, b2 / DF_BLOCK_WORDS);
    EXPECT_EQ(x % DF_BLOCK_WORDS, 0);
    EXPECT_EQ(kind_at(b2 + 50), DF_REC_LINK); // the old end record became the link
    EXPECT_EQ(link_target(b2 + 50), x);
    EXPECT_EQ(seg->end, x + 205);
    EXPECT_EQ(walk_kinds(seg).size(), 12u);
    EXPECT_EQ(walk_points(other), seq(0, 10));
}

TEST_F(Blocks, InsertThatFitsMovesTheTailUpInItsBlock) {
    points(3);
    int32_t end = seg->end;
    cursor_on(1);
    DF_Position* pos = DF_PushPosition(seg); // on point 1
    DF_SetInsertMode(seg, 1);
    int32_t at = seg->cursor;
    EXPECT_EQ(put_point(seg, 9, 0), at);
    EXPECT_EQ(seg->cursor, at);
    EXPECT_EQ(seg->end, end + 5);
    EXPECT_EQ(walk_points(seg), (std::vector<int32_t>{0, 9, 1, 2}));
    // The first pushed position moved along with its record.
    ASSERT_EQ(DF_GotoPosition(seg, pos), 1);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 1);
}

TEST_F(Blocks, InsertIntoAFullBlockSplitsItThroughALink) {
    points(50); // 250 words + end record: no room for 5 more
    int32_t b = seg->first;
    cursor_on(39);
    int32_t p = seg->cursor;
    EXPECT_EQ(p, b + 195);
    int32_t image_end = f->size_words;
    DF_SetInsertMode(seg, 1);
    EXPECT_EQ(put_point(seg, 99, 0), p); // still fits at the cursor
    EXPECT_EQ(kind_at(p + 5), DF_REC_LINK);
    int32_t b1 = link_target(p + 5);
    EXPECT_EQ(b1, image_end); // the tail's new block
    EXPECT_EQ(seg->end, b1 + 57 - 2); // tail: points 39..49 (55 words) and the end record
    EXPECT_EQ(kind_at(seg->end), DF_REC_END);
    EXPECT_EQ(walk_points(seg), cat(cat(seq(0, 39), {99}), seq(39, 50)));
}

TEST_F(Blocks, InsertThatDoesNotFitAtTheCursorGoesToASecondBlock) {
    points(50);
    cursor_on(49);
    int32_t p = seg->cursor; // 9 words left here once the tail has gone
    DF_SetInsertMode(seg, 1);
    int32_t x = blob(20);
    ASSERT_NE(x, 0);
    EXPECT_EQ(kind_at(p), DF_REC_LINK);
    EXPECT_EQ(link_target(p), x); // B2
    EXPECT_EQ(kind_at(x + 20), DF_REC_LINK);
    int32_t b1 = link_target(x + 20);
    EXPECT_EQ(kind_at(b1), DF_REC_POINT); // the tail: point 49 and the end record
    EXPECT_EQ(seg->end, b1 + 5);
    std::vector<int> kinds = walk_kinds(seg);
    ASSERT_EQ(kinds.size(), 52u);
    EXPECT_EQ(kinds[49], DF_REC_BLOB);
    EXPECT_EQ(kinds[50], DF_REC_POINT);
    EXPECT_EQ(walk_points(seg), seq(0, 50));
}

TEST_F(Blocks, InsertModeCases) {
    struct Case {
        const char* what;
        int cursor;                     // index of the item under the cursor; -1 rewound; -2 end
        std::vector<int32_t> inserted;  // x of each point written in insert mode
        std::vector<int32_t> expected;
    } cases[] = {
        {"three inserts end up reversed", 1, {7, 8, 9}, {0, 9, 8, 7, 1, 2}},
        {"before the first record", -1, {5}, {5, 0, 1, 2}},
        // The first write appends and keeps the cursor, which then stands on the new record, so
        // the second goes in front of it.
        {"on the end record appends", -2, {5, 6}, {0, 1, 2, 6, 5}},
    };
    for (const Case& c : cases) {
        DF_CreateSegment(f, c.what, DF_KIND_LAYER);
        seg = DF_FindSegment(f, c.what, DF_KIND_LAYER);
        points(3);
        if (c.cursor >= 0) cursor_on(c.cursor);
        if (c.cursor == -1) DF_Rewind(seg);
        if (c.cursor == -2) DF_SeekEnd(seg);
        DF_SetInsertMode(seg, 1);
        for (int32_t x : c.inserted) ASSERT_NE(put_point(seg, x, 0), 0) << c.what;
        EXPECT_EQ(walk_points(seg), c.expected) << c.what;
    }
}

TEST_F(Blocks, DeleteHoldsTheCursorOnTheRecordThatTookItsPlace) {
    points(3);
    int32_t end = seg->end;
    cursor_on(1);
    ASSERT_EQ(DF_DeleteRecord(seg), 1);
    EXPECT_TRUE(seg->hold);
    EXPECT_EQ(seg->end, end - 5);
    EXPECT_EQ(DF_NextPrimitive(seg), DF_REC_POINT);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 2); // not skipped
    EXPECT_EQ(DF_NextPrimitive(seg), DF_REC_END);
    EXPECT_EQ(walk_points(seg), (std::vector<int32_t>{0, 2}));
}

TEST_F(Blocks, DeleteOnAStateRecordTakesTheNextItemAndOnTheEndNothing) {
    put_state(seg, 22, 20);
    points(1);
    int32_t first = seg->first;
    DF_Rewind(seg);
    DF_Step(seg); // on the state record
    ASSERT_EQ(seg->cursor, first);
    ASSERT_EQ(DF_DeleteRecord(seg), 1);
    EXPECT_EQ(walk_kinds(seg), std::vector<int>{DF_REC_END});
    EXPECT_EQ(seg->end, first + 2); // only the state record is left before it
    DF_SeekEnd(seg);
    EXPECT_EQ(DF_DeleteRecord(seg), 0);
    DF_Rewind(seg);
    EXPECT_EQ(DF_DeleteRecord(seg), 0); // no cursor record
}

TEST_F(Blocks, RecordsLargerThanABlockAreRefused) {
    EXPECT_EQ(blob(255), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Error: Internal Error!"});
    EXPECT_EQ(seg->first, 0);
    EXPECT_NE(blob(254), 0); // the largest a block takes
}

} // namespace
