// Tests of records in general: property records, copying a record with its graphic state into
// another segment, moving records, and the data blocks attached to instances and walls.
#include <gtest/gtest.h>

#include <cstring>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Exercises whole records through the public calls on a fresh drawing with two empty layers, one
// to copy from and one to copy to. Most calls act on the record under a segment's cursor, so the
// tests rewind and step to a record before they change, copy or delete it. The recurring concerns
// are what a copy takes along and what it leaves behind, the count of references a symbol keeps,
// and blocks that must outlive a save and reopen. Two groups at the end stand apart from the
// fixture: the bits of the header word and the copying of a long text.
class Records : public ::testing::Test {
  protected:
    void SetUp() override {
        // The error code is global and outlives a test, so it is cleared to keep an earlier
        // failure from showing in a later one.
        DF_Error = 0;
        f = open_new_drawing(tmp.file("r.dwg"));
        ASSERT_NE(f, nullptr);
        src = make("SRC", DF_KIND_LAYER);
        dst = make("DST", DF_KIND_LAYER);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed or a reopen inside a test gave null, so there may
        // be no drawing to close.
        if (f) DF_Close(f);
    }
    DF_Segment* make(const char* name, int kind) {
        DF_CreateSegment(f, name, kind);
        return DF_FindSegment(f, name, kind);
    }
    std::vector<int> kinds_of(DF_Segment* seg) {
        std::vector<int> v;
        // Byte 0 of a record is the low byte of its header word. The mask drops 0x40 and 0x80, the
        // hidden and selected flags, and leaves the six bits of the kind. The end record is in the
        // list as well.
        for (auto& r : stream_records(seg)) v.push_back(r[0] & 0x3f);
        return v;
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* src = nullptr;
    DF_Segment* dst = nullptr;
};

TEST_F(Records, PropertiesSplitAtTheFirstEqualsSign) {
    ASSERT_EQ(DF_WriteProperty(src, "$a", "b=c"), 1);
    // Name and value are at their longest, 80 and 128 characters. With the equals sign they make a
    // text of 209.
    ASSERT_EQ(DF_WriteProperty(src, std::string(80, 'n').c_str(), std::string(128, 'v').c_str()), 1);
    auto recs = stream_records(src);
    // Two properties and the end record.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(load_u32(recs[0].data()), 0xDDFC0020u); // no flags on property records
    EXPECT_EQ(recs[1].size(), 220u);                 // 8 + 209 + 1, rounded
    DF_Rewind(src);
    DF_NextPrimitive(src);
    // One byte more than the longest name and value, for the NUL.
    char name[81], value[129];
    ASSERT_EQ(DF_ReadProperty(src, name, sizeof name, value, sizeof value), 1);
    EXPECT_STREQ(name, "$a");
    EXPECT_STREQ(value, "b=c");
    // Just fits "$a" and its NUL. The null value with size 0 asks for the name alone.
    char small[3];
    ASSERT_EQ(DF_ReadProperty(src, small, sizeof small, nullptr, 0), 1);
    EXPECT_STREQ(small, "$a");

    // Kept to show that a refused write leaves the segment's end where it was.
    int32_t end = src->end;
    EXPECT_EQ(DF_WriteProperty(src, std::string(81, 'n').c_str(), std::string(129, 'v').c_str()), 0);
    EXPECT_EQ(DF_Error, 16); // the name is tested first
    EXPECT_EQ(DF_WriteProperty(src, "$b", std::string(129, 'v').c_str()), 0);
    EXPECT_EQ(DF_Error, 17);
    EXPECT_EQ(src->end, end);
    DF_WritePoint(src, 1, 1);
    // The cursor now stands on the point, and reading it as a property gives 0.
    DF_SeekLast(src);
    EXPECT_EQ(DF_ReadProperty(src, name, sizeof name, value, sizeof value), 0);
}

TEST_F(Records, CopyCarriesAttributesFlagsAndHiddenFlag) {
    DF_SetColor(src, 0x0000c0);
    DF_SetTextHeight(src, 20);
    // The flags byte 0x31 goes along with a copy, while the user word set below does not.
    DF_WriteLineFlags(src, 1, 2, 3, 4, 0, 0x31);
    DF_Rewind(src);
    DF_NextPrimitive(src);
    DF_SetHidden(src, 1);
    DF_SetSelected(src, 1);
    DF_SetUserWord(src, 9);
    ASSERT_EQ(DF_CopyRecord(src, dst), 1);
    // The colour and text height in force at the line are written as records of their own before
    // it, since the empty destination has neither.
    EXPECT_EQ(kinds_of(dst), (std::vector<int>{22, 24, DF_REC_LINE, DF_REC_END}));
    DF_Rewind(dst);
    ASSERT_EQ(DF_NextPrimitive(dst), DF_REC_LINE);
    EXPECT_EQ(DF_GetColor(dst), 0x0000c0);
    EXPECT_EQ(DF_GetTextHeight(dst), 20);
    EXPECT_EQ(DF_GetRecordFlags(dst), 0x31);
    EXPECT_EQ(DF_IsHidden(dst), 1);
    EXPECT_EQ(DF_IsSelected(dst), 0); // neither the selected flag nor the user word go along
    EXPECT_EQ(DF_GetUserWord(dst), 0);
    // Attributes already in force at the destination: exactly one record more, no state record.
    ASSERT_EQ(DF_CopyRecord(src, dst), 1);
    EXPECT_EQ(kinds_of(dst), (std::vector<int>{22, 24, DF_REC_LINE, DF_REC_LINE, DF_REC_END}));
}

TEST_F(Records, CopyThatWritesNothingLeavesTheDestinationsRecordsAlone) {
    DF_WritePoint(dst, 5, 5); // the destination's last record
    make("DOOR", DF_KIND_SYMBOL);
    DF_WriteInstance(src, 1, 1, 0, 1, 1, "DOOR");
    DF_Rewind(src);
    DF_NextPrimitive(src);
    // Flags and the hidden bit are set on the source so that it would show if a copy carried them
    // to the wrong record.
    DF_SetRecordFlags(src, 0xff);
    DF_SetHidden(src, 1);
    DF_File* other = open_new_drawing(tmp.file("other.dwg"));
    ASSERT_NE(other, nullptr);
    DF_CreateSegment(other, "X", DF_KIND_LAYER);
    DF_Segment* x = DF_FindSegment(other, "X", DF_KIND_LAYER);
    // This point is the last record of `x`. Flags applied after a copy that wrote no record would
    // land on it.
    DF_WritePoint(x, 7, 7);
    // The result is 1 although nothing was written, so a caller cannot learn from it whether a
    // record arrived.
    ASSERT_EQ(DF_CopyRecord(src, x), 1); // "DOOR" is not in that drawing
    DF_Rewind(x);
    ASSERT_EQ(DF_NextPrimitive(x), DF_REC_POINT);
    EXPECT_EQ(DF_GetRecordFlags(x), 0);
    EXPECT_EQ(DF_IsHidden(x), 0);
    EXPECT_EQ(DF_NextPrimitive(x), DF_REC_END);
    DF_Close(other);
}

TEST_F(Records, CopyOfAnInstanceTakesItsBlockAlong) {
    make("DOOR", DF_KIND_SYMBOL);
    DF_WriteInstance(src, 1, 2, 30, 1, 1, "DOOR");
    DF_Rewind(src);
    DF_NextPrimitive(src);
    void* data = DF_AttachData(src, 5, 42, 1);
    ASSERT_NE(data, nullptr);
    std::memcpy(data, "hello", 5);
    ASSERT_EQ(DF_CopyRecord(src, dst), 1);
    DF_Rewind(dst);
    ASSERT_EQ(DF_NextPrimitive(dst), DF_REC_INSTANCE);
    uint32_t length = 0, tag = 0;
    void* copy = DF_GetAttachedData(dst, &length, &tag);
    ASSERT_NE(copy, nullptr);
    // The copy has a block of its own; with a shared one, a change through either instance would
    // show in the other.
    EXPECT_NE(copy, data);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(tag, 42u);
    EXPECT_EQ(std::memcmp(copy, "hello", 5), 0);
    EXPECT_EQ(DF_GetRecordRotation(dst), 30);
}

// Deleting a placement gives back the reference its write, its copy or the open that read it
// counted; deleting any other record leaves the count.
TEST_F(Records, DeletingAnInstanceGivesBackItsSymbolsReference) {
    DF_Segment* door = make("DOOR", DF_KIND_SYMBOL);
    DF_WriteLine(door, 0, 0, 10, 0, 0);
    ASSERT_EQ(DF_WriteInstance(src, 1, 2, 0, 1, 1, "DOOR"), 1);
    DF_WritePoint(src, 5, 5);
    ASSERT_EQ(DF_WriteInstance(src, 3, 4, 0, 1, 1, "DOOR"), 1);
    DF_Rewind(src);
    ASSERT_EQ(DF_NextPrimitive(src), DF_REC_INSTANCE);
    ASSERT_EQ(DF_CopyRecord(src, dst), 1);
    // Two writes and one copy. The point counts for nothing.
    ASSERT_EQ(DF_GetReferenceCount(door), 3);
    const std::string saved = tmp.file("saved.drw");
    // Saved before anything is deleted, so the reopened drawing begins with the same records and
    // has to arrive at the same count from the file alone.
    ASSERT_EQ(DF_SaveTo(f, saved.c_str(), nullptr), 1);
    // Each step deletes the record the cursor of `in` lands on after `steps` steps from the
    // start, in the drawing as written and in the one read back from the file.
    struct Step {
        const char* in;
        int steps;
        int kind;
        // The symbol's count after the step's record is deleted.
        int32_t count;
    };
    // The order matters, because each step finds the segment as the one before left it. SRC begins
    // as instance, point, instance. Once the point is gone, the first record is an instance twice
    // in a row, and the count falls 3, 2, 1, 0 with the copy in DST between.
    const Step steps[] = {
        {"SRC", 2, DF_REC_POINT, 3},
        {"DST", 1, DF_REC_INSTANCE, 2},
        {"SRC", 1, DF_REC_INSTANCE, 1},
        {"SRC", 1, DF_REC_INSTANCE, 0},
    };
    DF_File* reopened = DF_Open(saved.c_str(), "rw");
    ASSERT_NE(reopened, nullptr);
    for (DF_File* g : {f, reopened}) {
        SCOPED_TRACE(g == f ? "as written" : "read back");
        DF_Segment* symbol = DF_FindSegment(g, "DOOR", DF_KIND_SYMBOL);
        ASSERT_EQ(DF_GetReferenceCount(symbol), 3);
        for (const Step& s : steps) {
            DF_Segment* in = DF_FindSegment(g, s.in, DF_KIND_LAYER);
            // Every step counts from the start, so it does not depend on where a deletion leaves
            // the cursor.
            DF_Rewind(in);
            int kind = 0;
            for (int i = 0; i < s.steps; ++i) kind = DF_NextPrimitive(in);
            ASSERT_EQ(kind, s.kind);
            ASSERT_EQ(DF_DeleteRecord(in), 1);
            EXPECT_EQ(DF_GetReferenceCount(symbol), s.count);
        }
    }
    DF_Close(reopened);
}

// A copied instance places its symbol as DF_WriteInstance does, and counts as a reference as
// that does: a caller that drops unused symbols by the count must not take it for unused.
TEST_F(Records, CopyOfAnInstanceCountsAsAReferenceOfItsSymbol) {
    DF_Segment* door = make("DOOR", DF_KIND_SYMBOL);
    DF_WriteLine(door, 0, 0, 10, 0, 0);
    ASSERT_EQ(DF_WriteInstance(src, 1, 2, 0, 1, 1, "DOOR"), 1);
    ASSERT_EQ(DF_GetReferenceCount(door), 1);
    DF_Rewind(src);
    ASSERT_EQ(DF_NextPrimitive(src), DF_REC_INSTANCE);
    ASSERT_EQ(DF_CopyRecord(src, dst), 1);
    EXPECT_EQ(DF_GetReferenceCount(door), 2);
    // Each placement gives its reference back once.
    DF_Rewind(dst);
    DF_NextPrimitive(dst);
    // Returns the symbol whose count it lowered. Two calls, one for each placement, take it from 2
    // to 0.
    EXPECT_EQ(DF_DropSymbolReference(dst, "DOOR"), door);
    EXPECT_EQ(DF_DropSymbolReference(src, "DOOR"), door);
    EXPECT_EQ(DF_GetReferenceCount(door), 0);
    // A copy that writes nothing counts nothing: the destination drawing lacks the symbol.
    DF_File* g = open_new_drawing(tmp.file("g.dwg"));
    ASSERT_NE(g, nullptr);
    DF_CreateSegment(g, "L", DF_KIND_LAYER);
    DF_CopyRecord(src, DF_FindSegment(g, "L", DF_KIND_LAYER));
    // The call's result says nothing about whether a record was written, so the primitives are
    // counted instead.
    EXPECT_EQ(DF_CountPrimitives(DF_FindSegment(g, "L", DF_KIND_LAYER)), 0);
    EXPECT_EQ(DF_GetReferenceCount(door), 0);
    DF_Close(g);
}

TEST_F(Records, AttachedBlocksSurviveAFlushAndReopen) {
    make("DOOR", DF_KIND_SYMBOL);
    DF_WriteInstance(src, 1, 2, 0, 1, 1, "DOOR");
    int32_t wall[11] = {0, 0, 100, 0, 10, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(src, wall, 0);
    DF_Rewind(src);
    DF_NextPrimitive(src);
    EXPECT_EQ(DF_DetachData(src), 0); // nothing attached yet
    EXPECT_EQ(DF_GetAttachedData(src, nullptr, nullptr), nullptr);
    std::memcpy(DF_AttachData(src, 3, 7, 1), "abc", 3);
    DF_NextPrimitive(src); // the wall
    std::memcpy(DF_AttachData(src, 4, 8, 1), "wxyz", 4);
    // With 0 as its last argument the block is made but not tied to the record: the wall keeps
    // "wxyz" as its attached block, and DF_SetWallData puts this one in slot 1.
    void* d1 = DF_AttachData(src, 2, 9, 0);
    std::memcpy(d1, "d1", 2);
    ASSERT_EQ(DF_SetWallData(src, d1, 1), 1);
    void* j = DF_NewJointData(src, 6);
    std::memcpy(j, "joint!", 6);
    ASSERT_EQ(DF_SetWallJoint(src, j, 1), 1);
    EXPECT_EQ(DF_GetWallJoint(src, 1), j);
    // A null block is refused and slot 1 keeps "d1", as the reading after the reopen shows.
    EXPECT_EQ(DF_SetWallData(src, nullptr, 1), 0);
    ASSERT_TRUE(flush_drawing(f));
    DF_Close(f);
    // The block pointers taken before belong to the closed drawing, so everything is fetched
    // again. The new drawing goes into `f` for TearDown to close.
    f = DF_Open(tmp.file("r.dwg").c_str(), "rw");
    ASSERT_NE(f, nullptr);
    DF_Segment* s = DF_FindSegment(f, "SRC", DF_KIND_LAYER);
    DF_Rewind(s);
    ASSERT_EQ(DF_NextPrimitive(s), DF_REC_INSTANCE);
    uint32_t length = 0, tag = 0;
    void* a = DF_GetAttachedData(s, &length, &tag);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(a), length), "abc");
    EXPECT_EQ(tag, 7u);
    ASSERT_EQ(DF_NextPrimitive(s), DF_REC_WALL);
    a = DF_GetAttachedData(s, &length, &tag);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(a), length), "wxyz");
    a = DF_GetWallData(s, 1, &length, &tag);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(a), length), "d1");
    EXPECT_EQ(DF_GetWallData(s, 2, nullptr, nullptr), nullptr);
    a = DF_GetWallJoint(s, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::memcmp(a, "joint!", 6), 0);
    // The joint just found must be marked as used in the drawing's list of joint blocks, where it
    // is the first entry.
    EXPECT_TRUE(f->wall_joint_blocks.front().used);
    EXPECT_EQ(DF_GetWallJoint(s, 0), nullptr);
    // Freeing the block also clears the wall's link to it, so the next lookup gives null and not a
    // pointer to freed data.
    EXPECT_EQ(DF_FreeJointData(s, a), 1);
    EXPECT_EQ(DF_GetWallJoint(s, 1), nullptr);
}

TEST_F(Records, BlocksTooLargeToStoreAreRefused) {
    make("DOOR", DF_KIND_SYMBOL);
    DF_WriteInstance(src, 1, 2, 0, 1, 1, "DOOR");
    DF_Rewind(src);
    DF_NextPrimitive(src);
    // The largest attached block is 992 bytes and the largest joint block 996; one byte more gives
    // null.
    EXPECT_EQ(DF_AttachData(src, 993, 0, 1), nullptr);
    EXPECT_NE(DF_AttachData(src, 992, 0, 1), nullptr);
    EXPECT_EQ(DF_NewJointData(src, 997), nullptr);
    EXPECT_NE(DF_NewJointData(src, 996), nullptr);
    // Blocks of exactly the largest size must not only be accepted but also written.
    EXPECT_TRUE(flush_drawing(f));
}

TEST_F(Records, MovingAnInstanceMovesItsPlacedBox) {
    DF_Segment* door = make("DOOR", DF_KIND_SYMBOL);
    DF_Rect leaf{0, 0, 10, 5};
    DF_WriteBox6(door, &leaf, 0);
    DF_WriteInstance(src, 100, 200, 0, 1, 1, "DOOR");
    DF_WriteCircle(src, 10, 10, 5);
    DF_Rewind(src);
    DF_NextPrimitive(src);
    DF_Rect box;
    DF_GetRecordExtents(src, &box);
    EXPECT_EQ(box.left, 100);
    EXPECT_EQ(box.top, 200);
    EXPECT_EQ(box.right, 110);
    EXPECT_EQ(box.bottom, 205);
    // The box goes from 100, 200, 110, 205 to 105, 195, 115, 200. An instance stores its placed
    // box beside its position, so the move has to shift both.
    DF_MoveRecord(src, 5, -5);
    DF_GetRecordExtents(src, &box);
    EXPECT_EQ(box.left, 105);
    EXPECT_EQ(box.bottom, 200);
    DF_NextPrimitive(src);
    DF_MoveRecord(src, 1, 1);
    int32_t x, y, r;
    DF_ReadCircle(src, &x, &y, &r);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 11);
    EXPECT_EQ(r, 5); // only the centre moves
}

TEST_F(Records, InstanceBoxOfTheCursorRecord) {
    DF_Segment* door = make("DOOR", DF_KIND_SYMBOL);
    DF_Rect leaf{0, 0, 10, 5};
    DF_WriteBox6(door, &leaf, 0);
    // Only the x scale is 2, so the leaf's width of 10 becomes 20 and its height stays 5: the box
    // runs from 100 to 120 and from 200 to 205.
    DF_WriteInstance(src, 100, 200, 0, 2, 1, "DOOR");
    DF_WritePoint(src, 1, 1);
    DF_Rect box{7, 7, 7, 7};
    DF_Rewind(src);
    EXPECT_EQ(iDF_GetInstanceBox(src, &box), 0); // before the first record
    ASSERT_EQ(DF_NextPrimitive(src), DF_REC_INSTANCE);
    ASSERT_EQ(iDF_GetInstanceBox(src, &box), 1);
    EXPECT_EQ(box.left, 100);
    EXPECT_EQ(box.top, 200);
    EXPECT_EQ(box.right, 120);
    EXPECT_EQ(box.bottom, 205);
    // Filled with values no box here has, to show that a refusal leaves the caller's rectangle as
    // it was.
    DF_Rect other{7, 7, 7, 7};
    ASSERT_EQ(DF_NextPrimitive(src), DF_REC_POINT);
    EXPECT_EQ(iDF_GetInstanceBox(src, &other), 0);
    EXPECT_EQ(other.left, 7); // untouched
    ASSERT_EQ(DF_NextPrimitive(src), DF_REC_END);
    EXPECT_EQ(iDF_GetInstanceBox(src, &other), 0);
    EXPECT_EQ(iDF_GetInstanceBox(nullptr, &other), 0);
}

} // namespace

namespace {

// In the second case the low byte 0xC7 keeps 0xC0 and takes kind 13 as 0x0D, which makes 0xCD. The
// flags byte 0xFF stays and 0x1234 gives way to the tag. In the last case 64 + 3 is 67, whose low
// six bits are 3, so the excess does not spill into the hidden bit.
TEST(RecordHeader, SetKindKeepsBits6To15AndPutsTheTagIn) {
    const struct {
        uint32_t before;
        int kind;
        uint32_t after;
    } cases[] = {
        {0x00000000u, DF_REC_LINE, 0xDDFC0005u},
        // Hidden and selected flags and a full flags byte stay; the old kind and tag go.
        {0x1234FFC7u, DF_REC_TEXT, 0xDDFCFFCDu},
        {0xDDFC0040u, DF_REC_INSTANCE, 0xDDFC004Eu},
        {0xDDFCAB80u, 63, 0xDDFCABBFu},
        {0xDDFC0000u, 64 + DF_REC_SEGENTRY, 0xDDFC0003u}, // six bits of kind only
    };
    for (const auto& c : cases) {
        uint8_t record[8];
        store_u32(record, c.before);
        // A known pattern in the second word shows a write that reaches past the header.
        store_u32(record + 4, 0x11223344u);
        iDF_SetKind(record, c.kind);
        EXPECT_EQ(load_u32(record), c.after) << std::hex << c.before;
        EXPECT_EQ(load_u32(record + 4), 0x11223344u); // the rest of the record stays
    }
}

} // namespace

namespace {

TEST(RecordCopy, LongTextsArriveWhole) {
    dft::TempDir tmp;
    DF_File* f = dft::open_new_drawing(tmp.file("t.dwg"));
    ASSERT_NE(f, nullptr);
    DF_CreateSegment(f, "A", 3);
    DF_CreateSegment(f, "B", 3);
    DF_Segment* a = DF_FindSegment(f, "A", 3);
    DF_Segment* b = DF_FindSegment(f, "B", 3);
    // The record takes 24 + 231 + 1 = 256 bytes, already a multiple of four, so there is no
    // padding after the NUL to hide a text cut short by one.
    std::string text(231, 'q');
    ASSERT_EQ(DF_WriteText(a, 1, 2, 0, text.c_str()), 1);
    DF_Rewind(a);
    DF_NextPrimitive(a);
    ASSERT_EQ(DF_CopyRecord(a, b), 1);
    DF_Rewind(b);
    ASSERT_EQ(DF_NextPrimitive(b), DF_REC_TEXT);
    char out[300];
    // The position and rotation are not wanted, and null is accepted for each. The buffer is
    // larger than the text, so a short result can only come from the copy or the record.
    DF_ReadText(b, nullptr, nullptr, nullptr, out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    DF_Close(f);
}

} // namespace
