// Tests of the segment cursor: walks with the graphic state, seeks, counting, saved positions,
// extents, selected records, and hostile streams that must end a walk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

class Cursor : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("c.dwg"));
        ASSERT_NE(f, nullptr);
        seg = make("L", DF_KIND_LAYER);
    }
    void TearDown() override { DF_Close(f); }
    DF_Segment* make(const char* name, int kind) {
        DF_CreateSegment(f, name, kind);
        return DF_FindSegment(f, name, kind);
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* seg = nullptr;
};

TEST_F(Cursor, SegmentWithoutBlocks) {
    EXPECT_EQ(DF_NextPrimitive(seg), 2);
    EXPECT_EQ(DF_Step(seg), 2);
    EXPECT_EQ(seg->cursor, 0);
    DF_SeekLast(seg);
    EXPECT_EQ(seg->cursor, 0);
    DF_Rect r;
    EXPECT_EQ(DF_GetSegmentExtents(seg, &r), 1);
    EXPECT_EQ(r.left, 0xFFFFFF);
    EXPECT_TRUE(seg->extents_stale);
    EXPECT_EQ(DF_CountPrimitives(seg), 0);
    // A record written afterwards is found by the next walk.
    put_point(seg, 1, 1);
    EXPECT_EQ(walk_kinds(seg), (std::vector<int>{DF_REC_POINT, 2}));
}

TEST_F(Cursor, WalkAppliesStateRecordsAndRewindResets) {
    put_state(seg, 22, 20);
    put_record(seg, DF_REC_TEXT, 28, {0, 0, 3, 5, 6, 0x00636261});
    DF_Rewind(seg);
    EXPECT_EQ(DF_NextPrimitive(seg), DF_REC_TEXT);
    EXPECT_EQ(seg->current.text_height, 20);
    DF_Rewind(seg);
    EXPECT_EQ(seg->current.text_height, 13);
    DF_SeekEnd(seg);
    EXPECT_EQ(seg->current.text_height, 20);
    EXPECT_EQ(iDF_RecordKind(iDF_CursorRecord(seg).data()), DF_REC_END);
    EXPECT_EQ(DF_NextPrimitive(seg), 2); // stays on the end record
}

TEST_F(Cursor, StreamOfStateRecordsOnly) {
    put_state(seg, 24, 0x0000ff);
    put_record(seg, 27, 12, {1, 0x123456});
    put_record(seg, 29, 16, {5, 0x6c6c6568, 0x6f}); // "hello"
    EXPECT_EQ(DF_NextPrimitive(seg), 2);
    EXPECT_EQ(seg->current.color, 0x0000ff);
    EXPECT_EQ(seg->current.fill_style, 1);
    EXPECT_EQ(seg->current.fill_color, 0x123456);
    EXPECT_STREQ(seg->current.attr29.data(), "hello");
}

TEST_F(Cursor, SeekLastStopsOnAFinalStateRecordBeforeApplyingIt) {
    put_point(seg, 1, 1);
    int32_t state = put_state(seg, 26, 4);
    DF_SeekLast(seg);
    EXPECT_EQ(seg->cursor, state);
    EXPECT_EQ(seg->current.line_weight, 0);
    // From the end record it starts over.
    DF_SeekEnd(seg);
    DF_SeekLast(seg);
    EXPECT_EQ(seg->cursor, state);
}

TEST_F(Cursor, SeekIndexAndCount) {
    for (int i = 0; i < 4; ++i) put_point(seg, i, 0);
    EXPECT_EQ(DF_CountPrimitives(seg), 4);
    EXPECT_EQ(DF_SeekIndex(seg, 2), 1);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 2);
    EXPECT_EQ(DF_SeekIndex(seg, 0), 1); // backwards: rewinds first
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 0);
    EXPECT_EQ(DF_SeekIndex(seg, 9), 0);
    EXPECT_EQ(iDF_RecordKind(iDF_CursorRecord(seg).data()), DF_REC_END);
    EXPECT_EQ(DF_SeekIndex(seg, -3), 1);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 3);
}

TEST_F(Cursor, AtPrimitiveAppliesAStateRecordUnderTheCursor) {
    put_state(seg, 23, 11);
    put_point(seg, 1, 1);
    EXPECT_EQ(DF_AtPrimitive(seg), 0); // before the first record
    DF_Rewind(seg);
    DF_Step(seg);
    EXPECT_EQ(DF_AtPrimitive(seg), 0);
    EXPECT_EQ(seg->current.text_width, 11);
    DF_Step(seg);
    EXPECT_EQ(DF_AtPrimitive(seg), 1);
}

// The save slot is the caller's alone: the operations that keep a cursor position for
// themselves while they walk (to the last record, for the extents, for the end state, around a
// record's own attribute, onto a copy's new record) leave the position a caller saved.
TEST_F(Cursor, OperationsLeaveTheCallersSavedPosition) {
    DF_Segment* other = make("M", DF_KIND_LAYER);
    put_state(seg, 22, 30);
    put_point(seg, 1, 0);
    put_point(seg, 2, 0);
    put_point(seg, 3, 0);
    put_point(other, 9, 0);
    const struct {
        const char* what;
        void (*run)(DF_Segment* seg, DF_Segment* other);
    } operations[] = {
        {"DF_SeekLast", [](DF_Segment* s, DF_Segment*) { DF_SeekLast(s); }},
        {"DF_GetSegmentExtents",
         [](DF_Segment* s, DF_Segment*) {
             s->extents_stale = true;
             DF_Rect r;
             DF_GetSegmentExtents(s, &r);
         }},
        {"iDF_UpdateEndState", [](DF_Segment* s, DF_Segment*) { iDF_UpdateEndState(s); }},
        {"DF_SetRecordColor",
         [](DF_Segment* s, DF_Segment*) {
             DF_Rewind(s);
             DF_NextPrimitive(s);
             DF_NextPrimitive(s);
             DF_SetRecordColor(s, 0x123456);
         }},
        {"DF_SetAppendedFlags", [](DF_Segment* s, DF_Segment*) { DF_SetAppendedFlags(s, 4, 0); }},
        {"DF_CopyRecord",
         [](DF_Segment* s, DF_Segment* o) {
             DF_Rewind(o);
             DF_NextPrimitive(o);
             DF_CopyRecord(o, s);
         }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        DF_Rewind(seg);
        DF_NextPrimitive(seg); // the point at 1
        DF_SavePosition(seg);
        op.run(seg, other);
        DF_SeekEnd(seg);
        ASSERT_EQ(DF_RestorePosition(seg), 1);
        EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 1);
        EXPECT_EQ(seg->current.text_height, 30);
    }
}

// After DF_DeleteRecord the cursor holds on the record that took the deleted one's place: the
// next step lands on it. An operation that keeps the cursor and puts it back, and the caller's
// save slot, keep that hold, so that a walk deleting as it goes meets every other record once.
TEST_F(Cursor, HoldAfterADeleteOutlivesAKeptOrSavedCursor) {
    DF_Segment* other = make("M", DF_KIND_LAYER);
    put_point(other, 9, 0);
    const struct {
        const char* what;
        void (*run)(DF_Segment* seg, DF_Segment* other);
        std::vector<int32_t> rest; // what the walk meets after the delete
    } operations[] = {
        {"nothing", [](DF_Segment*, DF_Segment*) {}, {3, 4}},
        {"DF_CopyRecord into it",
         [](DF_Segment* s, DF_Segment* o) {
             DF_Rewind(o);
             DF_NextPrimitive(o);
             DF_CopyRecord(o, s);
         },
         {3, 4, 9}},
        {"DF_WritePoint, then DF_SetAppendedFlags",
         [](DF_Segment* s, DF_Segment*) {
             DF_WritePoint(s, 5, 0);
             s->last_appended = 0; // not known: found by walking to the end
             DF_SetAppendedFlags(s, 4, 0);
         },
         {3, 4, 5}},
        {"DF_GetSegmentExtents",
         [](DF_Segment* s, DF_Segment*) {
             DF_Rect r;
             DF_GetSegmentExtents(s, &r);
         },
         {3, 4}},
        {"iDF_UpdateEndState", [](DF_Segment* s, DF_Segment*) { iDF_UpdateEndState(s); }, {3, 4}},
        {"DF_SavePosition, a walk, DF_RestorePosition",
         [](DF_Segment* s, DF_Segment*) {
             DF_SavePosition(s);
             DF_Rewind(s);
             while (DF_NextPrimitive(s) != DF_WALK_END) {
             }
             DF_RestorePosition(s);
         },
         {3, 4}},
        {"DF_PushPosition, a walk, DF_GotoPosition",
         [](DF_Segment* s, DF_Segment*) {
             DF_Position* p = DF_PushPosition(s);
             DF_Rewind(s);
             while (DF_NextPrimitive(s) != DF_WALK_END) {
             }
             DF_GotoPosition(s, p);
             DF_DropPosition(s, p);
         },
         {3, 4}},
        // A position pushed without a hold has none when gone back to, though a delete has
        // left one since: the walk goes on past the position's record.
        {"DF_PushPosition on the first point, a delete, DF_GotoPosition",
         [](DF_Segment* s, DF_Segment*) {
             DF_Rewind(s);
             DF_NextPrimitive(s); // the point at 1
             DF_Position* p = DF_PushPosition(s);
             DF_NextPrimitive(s); // the point at 3
             DF_DeleteRecord(s);
             DF_GotoPosition(s, p);
             DF_DropPosition(s, p);
         },
         {4}},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        DF_ClearSegment(seg);
        for (int32_t x = 1; x <= 4; ++x) put_point(seg, x, 0);
        DF_Rewind(seg);
        DF_NextPrimitive(seg);
        ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_POINT); // the point at 2
        ASSERT_EQ(DF_DeleteRecord(seg), 1);
        op.run(seg, other);
        std::vector<int32_t> met;
        while (DF_NextPrimitive(seg) != DF_WALK_END) {
            int32_t x = 0, y = 0;
            ASSERT_EQ(DF_ReadPoint(seg, &x, &y), 1);
            met.push_back(x);
        }
        EXPECT_EQ(met, op.rest);
    }
}

TEST_F(Cursor, SaveSlotAndPositions) {
    put_state(seg, 22, 30);
    put_point(seg, 1, 0);
    put_point(seg, 2, 0);
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    DF_SavePosition(seg);
    DF_Position* pos = DF_PushPosition(seg);
    ASSERT_NE(pos, nullptr);
    DF_SeekEnd(seg);
    DF_RestorePosition(seg);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 1);
    EXPECT_EQ(seg->current.text_height, 30);
    DF_Rewind(seg);
    ASSERT_EQ(DF_GotoPosition(seg, pos), 1);
    EXPECT_EQ(load_i32(iDF_CursorRecord(seg).data() + 12), 1);
    EXPECT_EQ(seg->current.text_height, 30);

    DF_Segment* other = make("M", DF_KIND_LAYER);
    DF_Rewind(other);
    EXPECT_EQ(DF_GotoPosition(other, pos), 0); // not one of its positions
    EXPECT_EQ(other->cursor, 0);
    DF_DropPosition(seg, pos);
    EXPECT_EQ(DF_GotoPosition(seg, pos), 0);
}

TEST_F(Cursor, SegmentExtentsLeaveOutHiddenRecordsAndStayStaleWhenEmpty) {
    put_point(seg, 10, 20);
    int32_t hidden = put_point(seg, 500, 500);
    iDF_BlockRest(f, hidden)[0] |= DF_HIDDEN_BIT;
    put_point(seg, 30, 5);
    DF_Rect r;
    DF_GetSegmentExtents(seg, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.right, 30);
    EXPECT_EQ(r.bottom, 20);
    EXPECT_FALSE(seg->extents_stale);

    DF_Segment* all_hidden = make("H", DF_KIND_LAYER);
    iDF_BlockRest(f, put_point(all_hidden, 1, 1))[0] |= DF_HIDDEN_BIT;
    DF_GetSegmentExtents(all_hidden, &r);
    EXPECT_EQ(r.right, -2147483647);
    EXPECT_TRUE(all_hidden->extents_stale);

    DF_Segment* symbol = make("S", DF_KIND_SYMBOL);
    put_point(symbol, -100, -100); // not a layer: not part of the drawing's extents
    DF_Rect d;
    DF_GetDrawingExtents(f, &d);
    EXPECT_EQ(d.left, 10);
    EXPECT_EQ(d.bottom, 20);
}

// Hidden records are left out of a segment's box, so hiding or showing a record, or appending
// one hidden, gives the box the segment had cached a new value: it must not be served stale.
TEST_F(Cursor, HidingOrShowingARecordChangesTheCachedExtents) {
    using Box = std::vector<int32_t>; // left, top, right, bottom
    auto extents = [](DF_Segment* s) {
        DF_Rect r;
        DF_GetSegmentExtents(s, &r);
        return Box{r.left, r.top, r.right, r.bottom};
    };
    // Makes the cursor rest on the point at 500.
    auto to_far_point = [](DF_Segment* s) {
        DF_Rewind(s);
        DF_NextPrimitive(s);
        DF_NextPrimitive(s);
    };
    const struct {
        const char* what;
        void (*run)(DF_Segment* s);
        Box box;
    } cases[] = {
        {"DF_SetHidden on", [](DF_Segment* s) { DF_SetHidden(s, 1); }, {10, 5, 30, 20}},
        {"DF_SetHidden off",
         [](DF_Segment* s) {
             DF_SetHidden(s, 1);
             s->extents_stale = true;
             DF_Rect r;
             DF_GetSegmentExtents(s, &r); // cached, from a walk, without the hidden point
             DF_SetHidden(s, 0);
         },
         {10, 5, 500, 500}},
        {"DF_SetAppendedFlags hiding the last record",
         [](DF_Segment* s) {
             DF_WritePoint(s, 700, 700);
             DF_SetAppendedFlags(s, 0, 1);
         },
         {10, 5, 500, 500}},
        {"DF_WriteFixed hidden",
         [](DF_Segment* s) {
             const int32_t words[2] = {700, 700};
             DF_WriteFixed(s, DF_REC_POINT, words, 0, 1);
         },
         {10, 5, 500, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DF_ClearSegment(seg);
        put_point(seg, 10, 20);
        put_point(seg, 500, 500);
        put_point(seg, 30, 5);
        ASSERT_EQ(extents(seg), (Box{10, 5, 500, 500}));
        ASSERT_FALSE(seg->extents_stale); // the box is cached now
        to_far_point(seg);
        c.run(seg);
        EXPECT_EQ(extents(seg), c.box);
        seg->extents_stale = true; // what a walk from scratch gives
        EXPECT_EQ(extents(seg), c.box);
    }
}

TEST_F(Cursor, DrawingWithoutLayersHasEmptyExtents) {
    DF_Segment* symbol = make("S", DF_KIND_SYMBOL);
    put_point(symbol, 5, 5);
    DF_Segment* layer = seg; // no records
    (void)layer;
    DF_Rect d{1, 2, 3, 4};
    EXPECT_EQ(DF_GetDrawingExtents(f, &d), 1);
    EXPECT_EQ(d.left, 0xFFFFFF);
    EXPECT_EQ(d.right, -2147483647);
}

TEST_F(Cursor, NextSelectedSearchesOnThroughSegments) {
    DF_Segment* second = make("M", DF_KIND_LAYER);
    put_point(seg, 1, 0);
    iDF_BlockRest(f, put_point(seg, 2, 0))[0] |= DF_SELECTED_BIT;
    put_point(second, 3, 0);
    iDF_BlockRest(f, put_point(second, 4, 0))[0] |= DF_SELECTED_BIT;
    DF_Segment* s = DF_NextSelected(f, nullptr, DF_KIND_LAYER);
    ASSERT_EQ(s, seg);
    EXPECT_EQ(load_i32(iDF_CursorRecord(s).data() + 12), 2);
    s = DF_NextSelected(f, s, DF_KIND_LAYER);
    ASSERT_EQ(s, second);
    EXPECT_EQ(load_i32(iDF_CursorRecord(s).data() + 12), 4);
    EXPECT_EQ(DF_NextSelected(f, s, DF_KIND_LAYER), nullptr);
}

TEST_F(Cursor, InvalidSegmentsChangeNothing) {
    DF_Segment dead;
    std::memset(dead.magic, 0, sizeof dead.magic);
    EXPECT_EQ(DF_Rewind(&dead), 0);
    EXPECT_EQ(DF_NextPrimitive(&dead), 2);
    EXPECT_EQ(DF_Step(nullptr), 2);
    EXPECT_EQ(DF_PushPosition(&dead), nullptr);
    EXPECT_EQ(DF_CountPrimitives(nullptr), 0);
    EXPECT_EQ(DF_DeleteRecord(&dead), 0);
}

// A link that points back into its own stream, or out of the image, ends the walk.
TEST_F(Cursor, DamagedLinksEndTheWalk) {
    for (int i = 0; i < 3; ++i) put_point(seg, i, 0);
    int32_t end = seg->end;
    struct Case {
        int32_t target;
        const char* report;
    } cases[] = {{seg->first, "DF Error: Internal Error!"},
                 {0x7ffffff0, "DF Error: iDF_ConvertThisOffset"},
                 {0, nullptr}};
    for (const Case& c : cases) {
        iDF_WriteLink(f, end, DF_REC_LINK, c.target);
        log.clear();
        std::vector<int> kinds = walk_kinds(seg);
        EXPECT_LT(kinds.size(), static_cast<size_t>(f->size_words)); // bounded by the image
        EXPECT_EQ(kinds.back(), 2);
        EXPECT_EQ(DF_NextPrimitive(seg), 2); // the walk stays ended
        if (c.report) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.report});
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

} // namespace
