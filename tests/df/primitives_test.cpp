// Tests of the primitive records: for every kind what the writer stores the reader returns and
// the modifier changes, the header word and user word of a written record, the limits of texts
// and names, and instances.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "platform/platform.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Gives the tests a new drawing with one empty layer "L" and the cursor segment seg. Records are
// written through seg and then looked at both through the public readers and as raw bytes.
class Primitives : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("p.dwg"));
        ASSERT_NE(f, nullptr);
        DF_CreateSegment(f, "L", DF_KIND_LAYER);
        seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    }
    // Runs before the members are destroyed, so the drawing is closed while its directory and the
    // log still exist.
    void TearDown() override { DF_Close(f); }
    // The cursor on the last record written.
    std::span<uint8_t> last() {
        // Writing does not put the cursor on the new record, and the readers and modifiers work on
        // the cursor record. Tests therefore call last() after a write even where they ignore the
        // bytes it returns.
        DF_SeekLast(seg);
        return iDF_CursorRecord(seg);
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* seg = nullptr;
};

// One kind of fixed layout: how to write, read and modify it through the public operations,
// in terms of its words from byte 12 and its rotation.
struct FixedKind {
    const char* name;
    int kind;
    // The size in bytes of the whole record. For the kinds in the table it is 12 + 4 * nwords: the
    // header word, the rotation and the user word come first, then the values. A point is 12 + 8 =
    // 20 bytes and a wall 12 + 44 = 56.
    size_t size;
    size_t nwords;
    // Kinds without a rotation get 0 in that word, and their wrappers ignore the rotation argument
    // and leave the output for it alone.
    bool has_rotation;
    std::function<int(DF_Segment*, const int32_t*, int32_t)> write;
    std::function<int(DF_Segment*, int32_t*, int32_t*)> read;
    std::function<int(DF_Segment*, const int32_t*, int32_t)> modify;
};

std::vector<FixedKind> fixed_kinds() {
    auto box = [](const int32_t* w) { return DF_Rect{w[0], w[1], w[2], w[3]}; };
    auto unbox = [](const DF_Rect& r, int32_t* w) {
        w[0] = r.left, w[1] = r.top, w[2] = r.right, w[3] = r.bottom;
    };
    using W = int (*)(DF_Segment*, const DF_Rect*, int32_t);
    using R = int (*)(DF_Segment*, DF_Rect*, int32_t*);
    // The three box kinds share their signatures, so one builder serves them, turning the word
    // array into a rectangle and back. The inner lambdas capture by copy because they are called
    // after fixed_kinds() has returned, when box, unbox and the parameters no longer exist.
    auto box_kind = [&](const char* name, int kind, W w, R r, W m) {
        return FixedKind{name, kind, 28, 4, true,
                         [=](DF_Segment* s, const int32_t* v, int32_t rot) {
                             DF_Rect b = box(v);
                             return w(s, &b, rot);
                         },
                         [=](DF_Segment* s, int32_t* v, int32_t* rot) {
                             DF_Rect b{};
                             int rc = r(s, &b, rot);
                             unbox(b, v);
                             return rc;
                         },
                         [=](DF_Segment* s, const int32_t* v, int32_t rot) {
                             DF_Rect b = box(v);
                             return m(s, &b, rot);
                         }};
    };
    // Most kinds need a small wrapper to spread the word array over separate arguments. The last
    // three have functions that already take the array and the rotation, so they are entered
    // directly.
    return {
        {"point", DF_REC_POINT, 20, 2, false,
         [](DF_Segment* s, const int32_t* v, int32_t) { return DF_WritePoint(s, v[0], v[1]); },
         [](DF_Segment* s, int32_t* v, int32_t*) { return DF_ReadPoint(s, &v[0], &v[1]); },
         [](DF_Segment* s, const int32_t* v, int32_t) { return DF_ModifyPoint(s, v[0], v[1]); }},
        {"line", DF_REC_LINE, 28, 4, true,
         [](DF_Segment* s, const int32_t* v, int32_t r) {
             return DF_WriteLine(s, v[0], v[1], v[2], v[3], r);
         },
         [](DF_Segment* s, int32_t* v, int32_t* r) {
             return DF_ReadLine(s, &v[0], &v[1], &v[2], &v[3], r);
         },
         [](DF_Segment* s, const int32_t* v, int32_t r) {
             return DF_ModifyLine(s, v[0], v[1], v[2], v[3], r, 0);
         }},
        box_kind("box6", DF_REC_BOX6, DF_WriteBox6, DF_ReadBox6, DF_ModifyBox6),
        box_kind("box7", DF_REC_BOX7, DF_WriteBox7, DF_ReadBox7, DF_ModifyBox7),
        box_kind("box9", DF_REC_BOX9, DF_WriteBox9, DF_ReadBox9, DF_ModifyBox9),
        {"circle", DF_REC_CIRCLE, 24, 3, false,
         [](DF_Segment* s, const int32_t* v, int32_t) { return DF_WriteCircle(s, v[0], v[1], v[2]); },
         [](DF_Segment* s, int32_t* v, int32_t*) { return DF_ReadCircle(s, &v[0], &v[1], &v[2]); },
         [](DF_Segment* s, const int32_t* v, int32_t) {
             return DF_ModifyCircle(s, v[0], v[1], v[2]);
         }},
        {"arc", DF_REC_ARC, 32, 5, true,
         [](DF_Segment* s, const int32_t* v, int32_t r) {
             return DF_WriteArc(s, v[0], v[1], v[2], v[3], v[4], r);
         },
         [](DF_Segment* s, int32_t* v, int32_t* r) {
             return DF_ReadArc(s, &v[0], &v[1], &v[2], &v[3], &v[4], r);
         },
         [](DF_Segment* s, const int32_t* v, int32_t r) {
             return DF_ModifyArc(s, v[0], v[1], v[2], v[3], v[4], r);
         }},
        {"quad", DF_REC_QUAD, 48, 9, true, DF_WriteQuad, DF_ReadQuad, DF_ModifyQuad},
        {"kind36", DF_REC_KIND36, 44, 8, true, DF_WriteKind36, DF_ReadKind36, DF_ModifyKind36},
        {"wall", DF_REC_WALL, 56, 11, true, DF_WriteWall, DF_ReadWall, DF_ModifyWall},
    };
}

TEST_F(Primitives, EveryFixedKindComesBackAsWrittenAndModified) {
    for (const FixedKind& k : fixed_kinds()) {
        // Eleven words are enough for the wall, the longest kind. Shorter kinds use the first
        // nwords of them, and only those are compared.
        int32_t in[11], out[11] = {}, again[11];
        for (size_t i = 0; i < 11; ++i) {
            // The values differ from field to field and from kind to kind, so swapped fields or a
            // record left from another kind would show. A line, kind 5, gets 4500, 4507, 4514 and
            // 4521. The second set is the negative of the first, so a modifier that leaves a field
            // unchanged is caught as well.
            in[i] = static_cast<int32_t>(1000 * k.kind + 7 * i) - 500;
            again[i] = -in[i];
        }
        int32_t rotation = k.has_rotation ? 45 : 0;
        ASSERT_EQ(k.write(seg, in, rotation), 1) << k.name;
        std::span<uint8_t> rec = last();
        ASSERT_EQ(rec.size(), k.size) << k.name;
        // The high half of the header word is the tag 0xDDFC and the low bits are the kind.
        // Nothing else is set in a record written without flags.
        EXPECT_EQ(load_u32(rec.data()), 0xDDFC0000u | static_cast<uint32_t>(k.kind)) << k.name;
        EXPECT_EQ(load_i32(rec.data() + 4), rotation) << k.name;
        EXPECT_EQ(load_i32(rec.data() + 8), 0) << k.name; // the user word
        int32_t rot_out = -1;
        ASSERT_EQ(k.read(seg, out, &rot_out), 1) << k.name;
        EXPECT_TRUE(std::equal(in, in + k.nwords, out)) << k.name;
        if (k.has_rotation) {
            EXPECT_EQ(rot_out, rotation) << k.name;
        }
        ASSERT_EQ(k.modify(seg, again, k.has_rotation ? 90 : 0), 1) << k.name;
        ASSERT_EQ(k.read(seg, out, &rot_out), 1) << k.name;
        EXPECT_TRUE(std::equal(again, again + k.nwords, out)) << k.name;
        // Modifying a record marks the segment's extents as stale, because the old box may have
        // been what reached furthest and a union cannot shrink them.
        EXPECT_TRUE(seg->extents_stale) << k.name;
        // Readers and modifiers of another kind refuse the record and leave outputs alone.
        int32_t x = 12345, y = 12345;
        // The point is left out, since for it these two calls would succeed. For the other kinds a
        // refused read must return 0 without touching its output.
        if (k.kind != DF_REC_POINT) {
            EXPECT_EQ(DF_ReadPoint(seg, &x, &y), 0) << k.name;
            EXPECT_EQ(DF_ModifyPoint(seg, 1, 2), 0) << k.name;
            EXPECT_EQ(x, 12345) << k.name;
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

// Writing a fixed kind with its flags in one step gives the records, boxes and block layout
// of its writer followed by DF_SetAppendedFlags, across many blocks.
TEST_F(Primitives, WriteFixedEqualsTheWriterAndTheAppendedFlags) {
    DF_CreateSegment(f, "B", DF_KIND_LAYER);
    DF_Segment* other = DF_FindSegment(f, "B", DF_KIND_LAYER);
    ASSERT_NE(other, nullptr);
    std::vector<FixedKind> kinds = fixed_kinds();
    for (int i = 0; i < 400; ++i) {
        // The ten kinds take turns while every third record is hidden. Ten and three share no
        // factor, so over the 400 rounds each kind is written both hidden and shown.
        const FixedKind& k = kinds[static_cast<size_t>(i) % kinds.size()];
        int32_t words[11];
        for (size_t w = 0; w < 11; ++w) words[w] = static_cast<int32_t>(37 * i + 11 * w) - 900;
        // Multiplying by the odd number 29 runs through all 256 flag values before repeating, and
        // the mask keeps them within the 8 bits a record stores.
        int32_t flags = (i * 29) & 0xff;
        int hidden = i % 3 == 0;
        // The rotation is 0 because DF_WriteFixed takes none; the two streams could not be equal
        // otherwise. The flags must be set directly after the write, since DF_SetAppendedFlags
        // works on the last record of the segment.
        ASSERT_EQ(k.write(seg, words, 0), 1) << k.name;
        ASSERT_EQ(DF_SetAppendedFlags(seg, flags, hidden), 1) << k.name;
        ASSERT_EQ(DF_WriteFixed(other, k.kind, words, flags, hidden), 1) << k.name;
    }
    // Joins the bytes of the records the walk stops at, in order and without the end record. It
    // moves the cursor of the segment it is given.
    auto stream = [](DF_Segment* s) {
        std::vector<uint8_t> all;
        DF_Rewind(s);
        while (DF_NextPrimitive(s) != DF_REC_END) {
            std::span<uint8_t> rec = iDF_CursorRecord(s);
            all.insert(all.end(), rec.begin(), rec.end());
        }
        return all;
    };
    EXPECT_EQ(stream(seg), stream(other));
    EXPECT_EQ(seg->extents.left, other->extents.left);
    EXPECT_EQ(seg->extents.top, other->extents.top);
    EXPECT_EQ(seg->extents.right, other->extents.right);
    EXPECT_EQ(seg->extents.bottom, other->extents.bottom);
    // Kinds of other layouts are refused and leave the stream alone.
    int32_t words[11] = {};
    // A text has a length of its own and is no fixed kind, and a null word array is refused even
    // for a valid kind. The stream is compared again afterwards to show that neither call left a
    // part of a record.
    EXPECT_EQ(DF_WriteFixed(other, DF_REC_TEXT, words, 0, 0), 0);
    EXPECT_EQ(DF_WriteFixed(other, DF_REC_LINE, nullptr, 0, 0), 0);
    EXPECT_EQ(stream(seg), stream(other));
}

TEST_F(Primitives, WrittenRecordsGetTheTagNoUserWordAndOnlyTheirFlags) {
    // The flags occupy bits 8 to 15 of the header word. Of 0x1ff only 0xff is kept, so the ninth
    // bit does not spill into the tag: 0xDDFC, FF, and 05 for the line.
    ASSERT_EQ(DF_WriteLineFlags(seg, 0, 0, 5, 5, 0, 0x1ff), 1);
    std::span<uint8_t> rec = last();
    EXPECT_EQ(load_u32(rec.data()), 0xDDFCFF05u); // the low 8 bits of the flags
    // A prepared record with stray bits: the tag is put in, hidden and selected are cleared.
    uint8_t prepared[20] = {};
    // The low byte 0xC4 is kind 4 with the two bits 0x40 and 0x80 for hidden and selected. The
    // write replaces 0x1234 with the tag, drops those two bits, keeps the flags 0xA2 and gives
    // 0xDDFCA204. The user word is zeroed too, so a caller cannot hand one in this way.
    store_u32(prepared, 0x1234A2C4u); // kind 4, hidden and selected set, flags 0xA2
    store_i32(prepared + 8, 99);      // a user word
    ASSERT_EQ(iDF_WriteRecord(seg, prepared), 1);
    rec = last();
    EXPECT_EQ(load_u32(rec.data()), 0xDDFCA204u);
    EXPECT_EQ(load_i32(rec.data() + 8), 0);
}

TEST_F(Primitives, TextsAndTheirLimits) {
    // A text record is 24 bytes, the characters and an ending zero, rounded up to a multiple of 4.
    // Three characters give exactly 28, and the fourth pushes the zero over and gives 32. The
    // length stored at byte 12 does not count the zero.
    ASSERT_EQ(DF_WriteText(seg, 10, 20, 30, "abc"), 1);
    EXPECT_EQ(last().size(), 28u);
    ASSERT_EQ(DF_WriteText(seg, 10, 20, 30, "abcd"), 1);
    std::span<uint8_t> rec = last();
    EXPECT_EQ(rec.size(), 32u);
    EXPECT_EQ(load_u32(rec.data() + 12), 4u);
    char buf[8];
    int32_t x, y, r;
    ASSERT_EQ(DF_WriteText(seg, 1, 2, 3, "fives"), 1);
    last();
    // The last argument is the buffer size with room for the ending zero, so 5 yields four
    // characters. A cut text still returns 1, so the caller cannot tell from the result that it
    // was shortened.
    ASSERT_EQ(DF_ReadText(seg, &x, &y, &r, buf, 5), 1);
    EXPECT_STREQ(buf, "five");
    ASSERT_EQ(DF_ReadText(seg, &x, &y, &r, buf, 6), 1);
    EXPECT_STREQ(buf, "fives");
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(r, 3);
    // The modifier changes the position and the rotation only. The text stays, so the record keeps
    // its size and place.
    ASSERT_EQ(DF_ModifyText(seg, 7, 8, 9), 1);
    DF_ReadText(seg, &x, &y, &r, buf, sizeof buf);
    EXPECT_EQ(x + y + r, 24);
    EXPECT_STREQ(buf, "fives");

    int32_t end = seg->end;
    // A record may take 256 bytes at most: 24 + 231 + 1 is exactly that, while 232 characters
    // would need 257. The refused write must leave the end of the segment where it was.
    EXPECT_EQ(DF_WriteText(seg, 0, 0, 0, std::string(232, 't').c_str()), 0);
    EXPECT_EQ(seg->end, end); // nothing written
    EXPECT_EQ(DF_WriteText(seg, 0, 0, 0, std::string(231, 't').c_str()), 1);
    EXPECT_EQ(last().size(), 256u);
}

TEST_F(Primitives, InstancesNameASymbolSegment) {
    EXPECT_EQ(DF_WriteInstance(seg, 0, 0, 0, 1.0f, 1.0f, "DOOR"), 0); // no such symbol
    // A first of 0 means that the segment has no records yet: the refused write did not even give
    // it a block.
    EXPECT_EQ(seg->first, 0);
    DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL);
    DF_Segment* door = DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL);
    // The writer reduces the rotation by whole turns and keeps its sign: -370 becomes -10 rather
    // than 350, and 725 becomes 5.
    struct {
        int32_t rotation, stored;
    } cases[] = {{-370, -10}, {725, 5}, {360, 0}, {45, 45}};
    for (auto& c : cases) {
        ASSERT_EQ(DF_WriteInstance(seg, 10, 20, c.rotation, 2.0f, 0.5f, "DOOR"), 1);
        std::span<uint8_t> rec = last();
        EXPECT_EQ(load_i32(rec.data() + 4), c.stored) << c.rotation;
        EXPECT_EQ(rec.size(), 64u); // 56 + 4 + 1, rounded
    }
    // Each of the four instances written above counted as a reference to the symbol. The writer
    // keeps this count, and DF_DropSymbolReference lowers it by one per call.
    EXPECT_EQ(door->ref_count, 4);
    int32_t x, y, r;
    float sx, sy;
    // Room for two characters and the ending zero, so DOOR comes back as DO and the read still
    // succeeds.
    char name[3];
    ASSERT_EQ(DF_ReadInstance(seg, &x, &y, &r, &sx, &sy, name, sizeof name), 1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 0.5f);
    EXPECT_STREQ(name, "DO");
    EXPECT_EQ(DF_GetInstanceCategory(seg), 19);
    ASSERT_EQ(DF_ModifyInstance(seg, 1, 2, 400, 1.0f, 1.0f), 1);
    EXPECT_EQ(DF_GetRecordRotation(seg), 400); // not reduced by the modifier
    EXPECT_EQ(DF_DropSymbolReference(seg, "DOOR"), door);
    EXPECT_EQ(door->ref_count, 3);
    EXPECT_EQ(DF_DropSymbolReference(seg, "NONE"), nullptr);

    // The symbol is created first so that a missing segment is not the reason for the refusal. The
    // record would come to 56 + 200 + 1 = 257 bytes, already over 256 before rounding.
    std::string long_name(200, 'D');
    DF_CreateSegment(f, long_name.c_str(), DF_KIND_SYMBOL);
    EXPECT_EQ(DF_WriteInstance(seg, 0, 0, 0, 1, 1, long_name.c_str()), 0); // too long to prepare
}

TEST_F(Primitives, HeaderFlagsUserWordAndKind) {
    EXPECT_EQ(DF_SetHidden(seg, 1), 0); // no cursor record
    EXPECT_EQ(DF_GetUserWord(seg), -1);
    DF_WritePoint(seg, 1, 1);
    DF_WriteProperty(seg, "$a", "1");
    // The two writes left no record under the cursor, so the walk has to be started here. The
    // steps below then go from the point to the property and on to the end record.
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetRecordKind(seg), DF_REC_POINT);
    // Only the low 8 bits of the flags are kept: 0x1a5 is stored as 0xa5, and the call still
    // returns 1.
    EXPECT_EQ(DF_SetRecordFlags(seg, 0x1a5), 1);
    EXPECT_EQ(DF_GetRecordFlags(seg), 0xa5);
    EXPECT_EQ(DF_SetHidden(seg, 1), 1);
    EXPECT_EQ(DF_IsHidden(seg), 1);
    EXPECT_EQ(DF_SetUserWord(seg, 77), 1);
    EXPECT_EQ(DF_GetUserWord(seg), 77);
    EXPECT_EQ(DF_GetRecordFlags(seg), 0xa5); // each bit group kept apart
    DF_NextPrimitive(seg); // the property record has no user word
    EXPECT_EQ(DF_SetUserWord(seg, 5), 0);
    EXPECT_EQ(DF_GetUserWord(seg), -1);
    DF_NextPrimitive(seg); // the end record
    // The end record cannot be selected, and asking whether it is hidden gives 0 rather than an
    // error.
    EXPECT_EQ(DF_SetSelected(seg, 1), 0);
    EXPECT_EQ(DF_IsHidden(seg), 0);
}

TEST_F(Primitives, SelectingWidensTheDrawingsChangedAreaOnce) {
    DF_WritePoint(seg, 40, 50);
    last();
    // Emptied after the write, so that what the extents hold afterwards comes from the selection
    // alone. The box of a point has no width or height, so the left side and the bottom are enough
    // to recognise it.
    DF_ResetExtents(f);
    EXPECT_EQ(DF_SetSelected(seg, 1), 1);
    DF_Rect r;
    DF_GetExtents(f, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.bottom, 50);
    EXPECT_EQ(DF_IsSelected(seg), 1);
    DF_ResetExtents(f);
    // Setting a flag that is already set counts as success but adds nothing to the changed area,
    // so the left side keeps the value of the empty rectangle.
    EXPECT_EQ(DF_SetSelected(seg, 1), 1); // already selected: nothing changes
    DF_GetExtents(f, &r);
    EXPECT_EQ(r.left, 0xFFFFFF);
}

// Hiding or showing a record changes what its area shows, as selecting it does: the drawing's
// changed area (DF_GetExtents) takes in the record's box, and only when the flag changed.
TEST_F(Primitives, HidingOrShowingWidensTheDrawingsChangedArea) {
    using Box = std::vector<int32_t>; // left, bottom: the corners the point gives
    const struct {
        const char* what;
        // A plain function pointer, so the steps cannot capture the fixture's drawing and reach it
        // through DF_GetSegmentFile instead.
        int (*run)(DF_Segment* s);
        bool widened;
    } cases[] = {
        {"DF_SetHidden on", [](DF_Segment* s) { return DF_SetHidden(s, 1); }, true},
        {"DF_SetHidden off again",
         [](DF_Segment* s) {
             DF_SetHidden(s, 1);
             // Hiding the record has already widened the area, so it is emptied again. What is
             // found afterwards can come only from the second call.
             DF_ResetExtents(DF_GetSegmentFile(s));
             return DF_SetHidden(s, 0);
         },
         true},
        {"DF_SetHidden on, already hidden",
         [](DF_Segment* s) {
             DF_SetHidden(s, 1);
             DF_ResetExtents(DF_GetSegmentFile(s));
             return DF_SetHidden(s, 1);
         },
         false},
        {"DF_SetAppendedFlags hiding the last record",
         [](DF_Segment* s) { return DF_SetAppendedFlags(s, 0, 1); }, true},
        {"DF_SetAppendedFlags, the last record found by a walk",
         [](DF_Segment* s) {
             // Clears the remembered place of the last record, so DF_SetAppendedFlags has to find
             // it by walking the segment. That path must widen the area just as the direct one
             // does.
             s->last_appended = 0;
             return DF_SetAppendedFlags(s, 0, 1);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from one visible point as the only record, so it is both the record
        // under the cursor and the last one appended. Hiding done by an earlier case cannot carry
        // over.
        DF_ClearSegment(seg);
        DF_WritePoint(seg, 40, 50);
        last();
        DF_ResetExtents(f);
        EXPECT_EQ(c.run(seg), 1);
        DF_Rect r;
        DF_GetExtents(f, &r);
        EXPECT_EQ((Box{r.left, r.bottom}), c.widened ? (Box{40, 50}) : (Box{0xFFFFFF, -2147483647}));
    }
}

TEST_F(Primitives, WritersReportNoRoomAsFailure) {
    // Fifty points of 20 bytes take 1000 of the block's 1024. Filling the chunk as well makes the
    // next write need new memory, which is the operation the armed fault refuses.
    for (int i = 0; i < 50; ++i) DF_WritePoint(seg, i, 0); // the block is full
    while (f->size_words < 4096) iDF_AppendBlock(f);        // and so is the first chunk
    int32_t end = seg->end;
    pf_fault_arm(1); // the next block needs a chunk, which cannot be had
    EXPECT_EQ(DF_WritePoint(seg, 1, 1), 0);
    pf_fault_disarm();
    // The failed write must leave the segment as it was: the same end, and a walk that still finds
    // the 50 earlier points.
    EXPECT_EQ(seg->end, end);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DF Error: Out of Memory!"});
    EXPECT_EQ(DF_CountPrimitives(seg), 50);
}

TEST(RecordSize, ByKindAndLength) {
    MessageLog log;
    // Three groups of kinds: 13, 14, 3, 45 and 46 take their length from the word at byte 12, 33,
    // 29 and 32 from the word at byte 4, and 39 and 4 have a fixed size. Kinds 0, 15, 40 and 47
    // have no size. The last row has the bit 0x40 set beside kind 4, and it must be masked off
    // before the kind is looked up.
    struct {
        uint32_t header, word1, word3;
        uint64_t size;
    } cases[] = {
        {13, 0, 3, 28}, {13, 0, 4, 32}, {33, 4, 0, 12}, {29, 4, 0, 16}, {32, 209, 0, 220},
        {14, 0, 4, 64}, {3, 0, 8, 52},  {45, 0, 5, 28}, {46, 0, 5, 32}, {0, 0, 0, 0},
        {15, 0, 0, 0},  {40, 0, 0, 0},  {47, 0, 0, 0},  {39, 0, 0, 60}, {0x40 | 4, 0, 0, 20},
    };
    for (auto& c : cases) {
        uint8_t rec[16] = {};
        store_u32(rec, 0xDDFC0000u | c.header);
        store_u32(rec + 4, c.word1);
        store_u32(rec + 12, c.word3);
        // The log gathers over the whole test, so it is emptied before each call. A size of 0 must
        // bring exactly one report and a valid size none.
        log.clear();
        EXPECT_EQ(iDF_GetSize(rec), c.size) << c.header;
        EXPECT_EQ(log.lines().size(), c.size == 0 ? 1u : 0u) << c.header;
    }
}

} // namespace
