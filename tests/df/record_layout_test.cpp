// Tests of the record layouts and their decoding and encoding: every kind's description against
// its known shape, encoding then decoding every kind, the fields of records the writers made,
// and decoding that keeps to the record's own bytes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Checks the layout table, the encoder and the decoder against one another and against a table
// written out by hand. sample_fields builds fields from a kind's layout, iDF_EncodeRecord turns
// them into bytes, iDF_DecodeRecord turns these back, and same compares the two ends, with str
// printing both when they differ. The fixture does the same with a real drawing: the public
// writers fill a segment and decoded walks it record by record. The last tests feed hand-built
// bytes from raw_record, whose length words and sizes disagree with their contents.
std::string str(const DF_RecordFields& f) {
    std::string s = "kind " + std::to_string(f.kind) + " flags " + std::to_string(f.flags) +
                    (f.hidden ? " hidden" : "") + (f.selected ? " selected" : "") + " rotation " +
                    std::to_string(f.rotation) + " user " + std::to_string(f.user) + " points";
    for (size_t i = 0; i < f.npoints; ++i)
        s += " (" + std::to_string(f.points[i].x) + ", " + std::to_string(f.points[i].y) + ")";
    s += " scalars";
    for (size_t i = 0; i < f.nscalars; ++i) s += " " + std::to_string(f.scalars[i]);
    return s + " text \"" + std::string(f.text) + "\"";
}

// Compares by content. The counts are compared before the arrays, so one bound serves both sides
// in the loops below, and array slots past the counts are ignored: values left there do not make
// two records differ.
bool same(const DF_RecordFields& a, const DF_RecordFields& b) {
    if (a.kind != b.kind || a.flags != b.flags || a.hidden != b.hidden ||
        a.selected != b.selected || a.rotation != b.rotation || a.user != b.user ||
        a.npoints != b.npoints || a.nscalars != b.nscalars || a.text != b.text)
        return false;
    for (size_t i = 0; i < a.npoints; ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
    for (size_t i = 0; i < a.nscalars; ++i)
        if (a.scalars[i] != b.scalars[i]) return false;
    return true;
}

// What the format says of each kind: its size with an empty text, its coordinate pairs, its
// other words, and what follows its fixed part. Kinds not listed have no layout.
struct KnownKind {
    int kind;
    // Includes the header word and whatever an empty text still takes. Kind 13 has 24 fixed bytes
    // and a NUL, 25 in all, which rounds up to 28. Kind 33 stores no NUL, so its 8 fixed bytes are
    // its whole size.
    uint64_t empty_size;
    // Counts pairs, not words: each takes 8 bytes of the fixed part.
    size_t points;
    // Leaves out the rotation and user words of a primitive and the length word of a text or of
    // data. For kind 14 that gives 4 for the header, 8 for rotation and user, 8 for one pair, 32
    // for eight scalars and 4 for the length: 56 bytes, and 60 with the NUL of an empty text
    // rounded up.
    size_t scalars;
    DF_Tail tail;
};

// Written out by hand, not derived from iDF_Layout, so that a slip in the layouts shows up as a
// difference. A kind added to the layouts needs a row here too, or the shape test fails on it as a
// kind that should be unknown.
constexpr KnownKind KNOWN[] = {
    {1, 8, 0, 1, DF_Tail::None},    {2, 8, 0, 1, DF_Tail::None},
    {3, 44, 0, 8, DF_Tail::Text},   {4, 20, 1, 0, DF_Tail::None},
    {5, 28, 2, 0, DF_Tail::None},   {6, 28, 2, 0, DF_Tail::None},
    {7, 28, 2, 0, DF_Tail::None},   {8, 24, 1, 1, DF_Tail::None},
    {9, 28, 2, 0, DF_Tail::None},   {10, 32, 1, 3, DF_Tail::None},
    {11, 36, 2, 2, DF_Tail::None},  {12, 48, 4, 1, DF_Tail::None},
    {13, 28, 1, 0, DF_Tail::Text},  {14, 60, 1, 8, DF_Tail::Text},
    {20, 8, 0, 1, DF_Tail::None},   {21, 8, 0, 1, DF_Tail::None},
    {22, 8, 0, 1, DF_Tail::None},   {23, 8, 0, 1, DF_Tail::None},
    {24, 8, 0, 1, DF_Tail::None},   {25, 8, 0, 1, DF_Tail::None},
    {26, 8, 0, 1, DF_Tail::None},   {27, 12, 0, 2, DF_Tail::None},
    {28, 8, 0, 1, DF_Tail::None},   {29, 12, 0, 0, DF_Tail::Text},
    {30, 8, 0, 1, DF_Tail::None},   {31, 12, 0, 0, DF_Tail::Text},
    {32, 12, 0, 0, DF_Tail::Text},  {33, 8, 0, 0, DF_Tail::Text},
    {34, 8, 0, 1, DF_Tail::None},   {36, 44, 2, 4, DF_Tail::None},
    {37, 56, 2, 7, DF_Tail::None},  {38, 56, 0, 13, DF_Tail::None},
    {39, 60, 0, 14, DF_Tail::None}, {43, 8, 0, 1, DF_Tail::None},
    {44, 8, 0, 1, DF_Tail::None},   {45, 20, 0, 3, DF_Tail::Data},
    {46, 24, 0, 4, DF_Tail::Data},
};

// Null means that the kind must have no layout: 0, 15 to 19, 35, 40 to 42 and 47 to 63.
const KnownKind* known(int kind) {
    for (const KnownKind& k : KNOWN)
        if (k.kind == kind) return &k;
    return nullptr;
}

// Fields of `kind` with a value of its own in every one its layout has; `tail` its text or data.
DF_RecordFields sample_fields(int kind, std::string_view tail) {
    const DF_RecordLayout& l = iDF_Layout(kind);
    DF_RecordFields f;
    f.kind = kind;
    // The product is cut to its low byte: kind 20 gives 0x154, stored as 0x54.
    f.flags = static_cast<uint8_t>(0x11 * kind);
    // Odd kinds are hidden and multiples of three are selected, which covers all four pairings:
    // kind 1 is hidden only, 2 is neither, 3 is both and 6 is selected only.
    f.hidden = kind % 2 == 1;
    f.selected = kind % 3 == 0;
    // Other kinds have no rotation or user word, so a value set here would be lost in encoding and
    // the comparison after decoding would fail.
    if (l.primitive()) {
        f.rotation = 100 + kind;
        f.user = -200 - kind;
    }
    f.npoints = l.points;
    for (size_t i = 0; i < l.points; ++i) {
        int32_t n = static_cast<int32_t>(i);
        f.points[i] = DF_Point{1000 * kind + n, -1000 * kind - n};
    }
    f.nscalars = l.scalars;
    // The step of 3 keeps the scalars of one record apart, so a decoder that mixes up their order
    // is caught. Kind 8 has the single value 560001; kind 10 has 700001, 700004 and 700007.
    for (size_t i = 0; i < l.scalars; ++i)
        f.scalars[i] = 70000 * kind + 3 * static_cast<int32_t>(i) + 1;
    if (l.tail != DF_Tail::None) f.text = tail;
    return f;
}

TEST(RecordLayout, EveryKindsDescriptionHasItsKnownShape) {
    // The kind is the low six bits of the header word, so 0 to 63 is every value a record can
    // carry.
    for (int kind = 0; kind < 64; ++kind) {
        const DF_RecordLayout& l = iDF_Layout(kind);
        const KnownKind* k = known(kind);
        if (k == nullptr) {
            EXPECT_FALSE(l.known()) << kind;
            continue;
        }
        ASSERT_TRUE(l.known()) << kind;
        EXPECT_EQ(iDF_RecordBytes(kind, 0), k->empty_size) << kind;
        EXPECT_EQ(l.points, k->points) << kind;
        EXPECT_EQ(l.scalars, k->scalars) << kind;
        EXPECT_EQ(l.tail, k->tail) << kind;
        // Every word of the fixed part is exactly one thing: the header, the rotation or user
        // word of a primitive, a coordinate, the length word, or a scalar, in record order.
        size_t scalar = 0;
        // Starts at 4 because the word at 0 is the tag, flags and kind, which every record has.
        for (size_t at = 4; at < l.fixed; at += 4) {
            bool header = l.primitive() && at < DF_RECORD_FIELDS;
            bool length = l.tail != DF_Tail::None && at == l.length_at;
            bool point = l.has_point_at(at);
            bool is_scalar = l.scalar_of[at / 4] != DF_NO_SCALAR;
            // The four tests add up as 0 or 1 each. A sum of 0 is a word that no field claims, and
            // 2 is a word claimed twice. In kind 4 the words at 4 and 8 are header and those at 12
            // and 16 are the point, which fills its 20 bytes.
            EXPECT_EQ(header + length + point + is_scalar, 1) << kind << " at " << at;
            if (is_scalar) {
                // The two tables must be inverses: scalar_of leads from a word to its scalar's
                // number and scalar_at leads from that number back to the byte offset. The running
                // count also demands that scalars are numbered in the order they lie in the
                // record.
                EXPECT_EQ(l.scalar_of[at / 4], scalar) << kind << " at " << at;
                EXPECT_EQ(l.scalar_at[scalar++], at) << kind << " at " << at;
            }
        }
        // Catches a layout that declares more scalars than its words hold, which the checks inside
        // the loop would not see.
        EXPECT_EQ(scalar, l.scalars) << kind;
    }
    // The named offsets are where the descriptions put the fields.
    EXPECT_EQ(iDF_Layout(DF_REC_TEXT).length_at, DF_TEXT_LENGTH);
    EXPECT_EQ(iDF_Layout(DF_REC_TEXT).fixed, DF_TEXT_CHARS);
    EXPECT_EQ(iDF_Layout(DF_REC_INSTANCE).fixed, DF_INSTANCE_NAME);
    EXPECT_EQ(iDF_Layout(DF_REC_SEGENTRY).fixed, DF_ENTRY_NAME);
    EXPECT_EQ(iDF_Layout(DF_REC_BLOB).fixed, DF_BLOB_DATA);
    EXPECT_EQ(iDF_Layout(DF_REC_KIND36).points_at, DF_KIND36_P0);
    EXPECT_EQ(iDF_Layout(DF_REC_WALL).fixed, DF_WALL_SIZE);
}

TEST(RecordLayout, EncodingThenDecodingGivesEveryKindsFieldsBack) {
    MessageLog log;
    const std::string text = "name of seven";
    // The length is given explicitly because a plain C string would end at the first NUL and leave
    // only "d".
    const std::string data("d\0a\0t\0a", 7); // a block's data may hold NULs
    for (int kind = 0; kind < 64; ++kind) {
        const DF_RecordLayout& l = iDF_Layout(kind);
        std::array<uint8_t, 256> out;
        // The filler is neither zero nor a value the test expects at the places it checks for
        // untouched bytes, so a stray write and missing padding both show.
        out.fill(0xEE);
        DF_RecordFields f = sample_fields(kind, l.tail == DF_Tail::Data ? data : text);
        size_t size = iDF_EncodeRecord(f, out);
        if (!l.known()) {
            EXPECT_EQ(size, 0u) << kind;
            EXPECT_EQ(out[0], 0xEE) << kind; // nothing written
            // The encoder wrote no header, so one is put in by hand. Its tag is right, which
            // leaves the kind as the reason for the decoder to refuse it.
            store_u32(out.data(), DF_RECORD_TAG | static_cast<uint32_t>(kind));
            DF_RecordFields g;
            EXPECT_FALSE(iDF_DecodeRecord(out, g)) << kind;
            continue;
        }
        ASSERT_EQ(size, iDF_RecordBytes(kind, f.text.size())) << kind;
        EXPECT_EQ(iDF_GetSize(std::span<const uint8_t>(out.data(), size)), size) << kind;
        EXPECT_EQ(out[size], 0xEE) << kind; // nothing past the record
        // Kind 3 shows every part: flags 0x33, selected and hidden give 0xDDFC0000 | 0x3300 | 0x80
        // | 0x40 | 3, which is 0xDDFC33C3.
        EXPECT_EQ(load_u32(out.data()), DF_RECORD_TAG | static_cast<uint32_t>(f.flags) << 8 |
                                            (f.selected ? 0x80u : 0u) | (f.hidden ? 0x40u : 0u) |
                                            static_cast<uint32_t>(kind))
            << kind;
        // Every field lies at its offset, the length word holds the text's length, and the text
        // is followed by zeros (its NUL among them) to the end of the record.
        for (size_t at = 4; at < l.fixed; at += 4) {
            // The fields carry no length word of their own; the encoder derives it from the text,
            // so the expected value is taken from there as well.
            int32_t want = l.tail != DF_Tail::None && at == l.length_at
                               ? static_cast<int32_t>(f.text.size())
                               : iDF_FieldAt(f, at);
            EXPECT_EQ(load_i32(out.data() + at), want) << kind << " at " << at;
        }
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()) + l.fixed,
                                   f.text.size()),
                  f.text)
            << kind;
        // A text record with these 13 characters ends its text at 24 + 13 = 37 and its bytes at
        // 40, so three zeros follow: the NUL and two of padding.
        for (size_t at = l.fixed + f.text.size(); at < size; ++at)
            EXPECT_EQ(out[at], 0) << kind << " at " << at;
        // Only the record's own bytes are passed, since the filler after them is not part of it.
        DF_RecordFields g;
        ASSERT_TRUE(iDF_DecodeRecord(std::span<const uint8_t>(out.data(), size), g)) << kind;
        EXPECT_TRUE(same(f, g)) << str(f) << "\n" << str(g);
    }
    // Refusing the kinds without a layout must not log a message either.
    EXPECT_TRUE(log.lines().empty());
}

TEST(RecordLayout, EncodingNeedsRoomForTheWholeRecord) {
    DF_RecordFields f = sample_fields(DF_REC_TEXT, "abcd"); // 24 + 4 + 1, rounded: 32
    std::array<uint8_t, 31> small;
    small.fill(0xEE);
    // One byte short is refused outright: the result is 0 and not even the header is written.
    EXPECT_EQ(iDF_EncodeRecord(f, small), 0u);
    EXPECT_EQ(small[0], 0xEE);
    std::array<uint8_t, 32> exact;
    EXPECT_EQ(iDF_EncodeRecord(f, exact), 32u);
}

// ---------------------------------------------------------------------------------------------
// Records the writers made

class RecordLayoutWriters : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("r.dwg"));
        // A fatal failure here keeps the test body from running, so the tests can use the drawing
        // and both segments without checking them again.
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, "S", DF_KIND_SYMBOL), 1);
        symbol = DF_FindSegment(f, "S", DF_KIND_SYMBOL);
        // The symbol needs some content for its instance to have a box, which the placement test
        // compares with DF_PlacedBox.
        ASSERT_EQ(DF_WriteLine(symbol, 0, 0, 40, 20, 0), 1);
        // The layer starts empty and the symbol's line lies in another segment, so what decoded
        // returns is just what a test wrote.
        ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
        seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    }
    void TearDown() override { DF_Close(f); }

    // Every record of `seg` decoded, state records included, in stream order.
    std::vector<DF_RecordFields> decoded() {
        // Moves the cursor of `seg` and leaves it at the end; a test that reads on afterwards has
        // to rewind.
        std::vector<DF_RecordFields> all;
        DF_Rewind(seg);
        while (DF_Step(seg) != DF_REC_END) {
            DF_RecordFields g;
            // An EXPECT, because an ASSERT returns without a value and cannot stand in a function
            // that returns one.
            EXPECT_TRUE(iDF_DecodeRecord(iDF_CursorRecord(seg), g));
            all.push_back(g);
        }
        return all;
    }
    // The words of a primitive's fields from byte 12, as its writer took them.
    static std::vector<int32_t> words(const DF_RecordFields& g) {
        std::array<int32_t, DF_MAX_FIXED_WORDS> w{};
        // The array has room for the largest fixed part, and the count returned cuts it to the
        // words this kind has: 9 for a quad, 5 for an arc.
        size_t n = iDF_FieldWords(g, w.data());
        return std::vector<int32_t>(w.begin(), w.begin() + static_cast<long>(n));
    }

    // TearDown closes the drawing before the members are destroyed, so the directory is still
    // there while the file is open.
    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* symbol = nullptr;
    DF_Segment* seg = nullptr;
};

TEST_F(RecordLayoutWriters, DecodingGivesWhatTheWritersWrote) {
    const DF_Rect box{1, 2, 30, 40};
    const std::vector<int32_t> quad = {1, 2, 3, 4, 5, 6, 7, 8, 99};
    // In this kind a scalar comes before the points: 3 is the word at byte 12, and the pairs 10,
    // 20 and 30, 40 follow at 16 and 24. It shows that words are gathered in record order and not
    // points first.
    const std::vector<int32_t> kind36 = {3, 10, 20, 30, 40, -5, 6, 77};
    const std::vector<int32_t> wall = {0, 0, 100, 0, 10, 5, 0, 0, 0, 0, 0};
    const std::vector<int32_t> fixed_arc = {50, 60, 7, 0, 180};
    ASSERT_EQ(DF_WritePoint(seg, 7, -3), 1);
    ASSERT_EQ(DF_WriteLine(seg, 1, 2, 3, 4, 30), 1);
    ASSERT_EQ(DF_WriteBox6(seg, &box, 15), 1);
    ASSERT_EQ(DF_WriteBox7(seg, &box, 0), 1);
    ASSERT_EQ(DF_WriteBox9(seg, &box, 0), 1);
    ASSERT_EQ(DF_WriteCircle(seg, 5, 6, 9), 1);
    ASSERT_EQ(DF_WriteArc(seg, 10, 20, 30, 45, 135, 90), 1);
    ASSERT_EQ(DF_WriteQuad(seg, quad.data(), 180), 1);
    ASSERT_EQ(DF_WriteKind36(seg, kind36.data(), 0), 1);
    ASSERT_EQ(DF_WriteWall(seg, wall.data(), 0), 1);
    ASSERT_EQ(DF_WriteText(seg, 100, 200, 270, "label"), 1);
    ASSERT_EQ(DF_WriteInstance(seg, 500, 600, 90, 2.0f, 0.5f, "S"), 1);
    ASSERT_EQ(DF_WriteProperty(seg, "$room", "kitchen"), 1);
    ASSERT_EQ(DF_SetColor(seg, 0x123456), 1);
    ASSERT_EQ(DF_SetFill(seg, 2, 0x00FF00), 1);
    ASSERT_EQ(DF_SetAttr29(seg, "pattern"), 1);
    ASSERT_EQ(DF_WriteFixed(seg, DF_REC_ARC, fixed_arc.data(), 0x5A, 1), 1);
    DF_Rect placed;
    // The expected box is computed with the rotation, scales and position of the instance above,
    // which are passed in another order here. It writes no record, so the 17 writes before it are
    // the 17 records expected.
    ASSERT_EQ(DF_PlacedBox(f, "S", 90, 2.0f, 0.5f, 500, 600, &placed), 1);

    std::vector<DF_RecordFields> all = decoded();
    ASSERT_EQ(all.size(), 17u);
    auto point = [](const DF_RecordFields& g, size_t i) {
        return std::to_string(g.points[i].x) + "," + std::to_string(g.points[i].y);
    };
    EXPECT_EQ(all[0].kind, DF_REC_POINT);
    EXPECT_EQ(point(all[0], 0), "7,-3");
    EXPECT_EQ(all[1].kind, DF_REC_LINE);
    EXPECT_EQ(point(all[1], 0) + " " + point(all[1], 1), "1,2 3,4");
    EXPECT_EQ(all[1].rotation, 30);
    // The three box kinds share one shape: the first point is the rectangle's left and top, the
    // second its right and bottom.
    for (size_t i : {2, 3, 4}) {
        EXPECT_EQ(point(all[i], 0) + " " + point(all[i], 1), "1,2 30,40") << i;
        EXPECT_EQ(all[i].npoints, 2u) << i;
    }
    EXPECT_EQ(all[2].kind, DF_REC_BOX6);
    EXPECT_EQ(all[2].rotation, 15);
    EXPECT_EQ(all[3].kind, DF_REC_BOX7);
    EXPECT_EQ(all[4].kind, DF_REC_BOX9);
    EXPECT_EQ(all[5].kind, DF_REC_CIRCLE);
    EXPECT_EQ(point(all[5], 0), "5,6");
    EXPECT_EQ(iDF_FieldAt(all[5], DF_CIRCLE_RADIUS), 9);
    const DF_RecordFields& arc = all[6];
    EXPECT_EQ(point(arc, 0), "10,20");
    EXPECT_EQ(iDF_FieldAt(arc, DF_ARC_RADIUS), 30);
    EXPECT_EQ(iDF_FieldAt(arc, DF_ARC_START), 45);
    EXPECT_EQ(iDF_FieldAt(arc, DF_ARC_END), 135);
    EXPECT_EQ(arc.rotation, 90);
    EXPECT_EQ(all[7].kind, DF_REC_QUAD);
    // The words start at byte 12, so the rotation of 180 is not among them and is tested apart.
    EXPECT_EQ(words(all[7]), quad);
    EXPECT_EQ(iDF_FieldAt(all[7], DF_QUAD_PARAM), 99);
    EXPECT_EQ(all[7].rotation, 180);
    EXPECT_EQ(all[8].kind, DF_REC_KIND36);
    EXPECT_EQ(words(all[8]), kind36);
    EXPECT_EQ(iDF_FieldAt(all[8], DF_KIND36_MODE), 3);
    EXPECT_EQ(point(all[8], 0) + " " + point(all[8], 1), "10,20 30,40");
    // The values -5 and 6 are two words in a row, so the second is found 4 bytes after the named
    // offset.
    EXPECT_EQ(iDF_FieldAt(all[8], DF_KIND36_SPREAD + 4), 6);
    EXPECT_EQ(all[9].kind, DF_REC_WALL);
    EXPECT_EQ(words(all[9]), wall);
    EXPECT_EQ(iDF_FieldAt(all[9], DF_WALL_WIDTH), 10);
    const DF_RecordFields& text = all[10];
    EXPECT_EQ(text.kind, DF_REC_TEXT);
    EXPECT_EQ(point(text, 0), "100,200");
    EXPECT_EQ(text.rotation, 270);
    EXPECT_EQ(text.text, "label");
    const DF_RecordFields& instance = all[11];
    EXPECT_EQ(instance.kind, DF_REC_INSTANCE);
    EXPECT_EQ(point(instance, 0), "500,600");
    EXPECT_EQ(instance.rotation, 90);
    // The scales lie in scalar words but hold floats, so they are read with iDF_FloatAt;
    // iDF_FieldAt would give the integer with the same bits.
    EXPECT_EQ(iDF_FloatAt(instance, DF_INSTANCE_SCALE_X), 2.0f);
    EXPECT_EQ(iDF_FloatAt(instance, DF_INSTANCE_SCALE_Y), 0.5f);
    // The writer takes no category argument; it copies the symbol's.
    EXPECT_EQ(iDF_FieldAt(instance, DF_INSTANCE_CATEGORY), symbol->category);
    EXPECT_EQ(iDF_FieldAt(instance, DF_INSTANCE_BOX), placed.left);
    EXPECT_EQ(iDF_FieldAt(instance, DF_INSTANCE_BOX + 4), placed.top);
    EXPECT_EQ(iDF_FieldAt(instance, DF_INSTANCE_BOX + 8), placed.right);
    EXPECT_EQ(iDF_FieldAt(instance, DF_INSTANCE_BOX + 12), placed.bottom);
    EXPECT_EQ(instance.text, "S");
    EXPECT_EQ(all[12].kind, DF_REC_PROPERTY);
    // Name and value are stored as one text with an equals sign between them.
    EXPECT_EQ(all[12].text, "$room=kitchen");
    EXPECT_EQ(all[13].kind, DF_ATTR_COLOR);
    EXPECT_EQ(iDF_FieldAt(all[13], DF_STATE_VALUE), 0x123456);
    EXPECT_EQ(all[14].kind, DF_ATTR_FILL);
    EXPECT_EQ(iDF_FieldAt(all[14], DF_FILL_STYLE), 2);
    EXPECT_EQ(iDF_FieldAt(all[14], DF_FILL_COLOR), 0x00FF00);
    EXPECT_EQ(all[15].kind, DF_ATTR_29);
    EXPECT_EQ(all[15].text, "pattern");
    const DF_RecordFields& flagged = all[16];
    EXPECT_EQ(flagged.kind, DF_REC_ARC);
    EXPECT_EQ(words(flagged), fixed_arc);
    EXPECT_EQ(flagged.flags, 0x5A);
    EXPECT_TRUE(flagged.hidden);
    EXPECT_FALSE(flagged.selected);
    // Covers the property and state records too: only the last record was written with flags and
    // hidden.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_FALSE(all[i].hidden) << i;
        EXPECT_EQ(all[i].flags, 0) << i;
        EXPECT_EQ(all[i].user, 0) << i;
    }
    EXPECT_TRUE(log.lines().empty());
}

// A record encoded from fields is placed and read back by the public readers as those fields.
TEST_F(RecordLayoutWriters, EncodedRecordsReadBackThroughTheReaders) {
    DF_RecordFields arc;
    arc.kind = DF_REC_ARC;
    arc.rotation = 10;
    arc.points[0] = DF_Point{-4, 8};
    iDF_SetFieldAt(arc, DF_ARC_RADIUS, 16);
    iDF_SetFieldAt(arc, DF_ARC_START, 32);
    iDF_SetFieldAt(arc, DF_ARC_END, 64);
    std::array<uint8_t, 64> area;
    size_t size = iDF_EncodeRecord(arc, area);
    // 12 bytes of header words, 8 for the centre and 12 for radius, start and end: 32.
    ASSERT_EQ(size, DF_ARC_SIZE);
    ASSERT_EQ(iDF_WriteRecord(seg, std::span<const uint8_t>(area.data(), size)), 1);
    DF_Rewind(seg);
    ASSERT_EQ(DF_NextPrimitive(seg), DF_REC_ARC);
    int32_t x, y, r, s, e, rot;
    ASSERT_EQ(DF_ReadArc(seg, &x, &y, &r, &s, &e, &rot), 1);
    EXPECT_EQ(std::vector<int32_t>({x, y, r, s, e, rot}),
              std::vector<int32_t>({-4, 8, 16, 32, 64, 10}));
}

// ---------------------------------------------------------------------------------------------
// Decoding keeps to the record

// A record of `kind` of `size` bytes: the word at `length_at` holds `length`, `bytes` stand
// from `at`, the rest is zero.
std::vector<uint8_t> raw_record(int kind, size_t size, size_t length_at, uint32_t length, size_t at,
                                std::string_view bytes) {
    std::vector<uint8_t> r(size, 0);
    store_u32(r.data(), DF_RECORD_TAG | static_cast<uint32_t>(kind));
    store_u32(r.data() + length_at, length);
    std::memcpy(r.data() + at, bytes.data(), bytes.size());
    return r;
}

TEST(RecordLayout, DecodedTextsAndDataKeepToTheirRecord) {
    DF_RecordFields g;
    // A text without its NUL ends with its record, whatever its length word says.
    std::vector<uint8_t> text =
        raw_record(DF_REC_TEXT, 28, DF_TEXT_LENGTH, 100, DF_TEXT_CHARS, "abcd");
    ASSERT_TRUE(iDF_DecodeRecord(text, g));
    EXPECT_EQ(g.text, "abcd");
    // A shorter length word does not cut it either: the text runs to its NUL.
    store_u32(text.data() + DF_TEXT_LENGTH, 1);
    text[DF_TEXT_CHARS + 3] = 0;
    ASSERT_TRUE(iDF_DecodeRecord(text, g));
    EXPECT_EQ(g.text, "abc");
    // Kind 33 stores no NUL: its text ends at its length, or at a NUL before.
    std::vector<uint8_t> owned =
        raw_record(DF_ATTR_33, 16, DF_STATE_TEXT_LENGTH, 5, DF_STATE_TEXT, "abcdefgh");
    ASSERT_TRUE(iDF_DecodeRecord(owned, g));
    EXPECT_EQ(g.text, "abcde");
    owned[DF_STATE_TEXT + 2] = 0;
    ASSERT_TRUE(iDF_DecodeRecord(owned, g));
    EXPECT_EQ(g.text, "ab");
    // A block's data is as long as its length word, NULs and all, cut at the end of the record.
    std::vector<uint8_t> blob =
        raw_record(DF_REC_BLOB, 32, DF_BLOB_LENGTH, 5, DF_BLOB_DATA,
                   std::string_view("a\0b\0c", 5));
    store_u32(blob.data() + DF_BLOB_KEY, 77);
    ASSERT_TRUE(iDF_DecodeRecord(blob, g));
    EXPECT_EQ(g.text, std::string_view("a\0b\0c", 5));
    EXPECT_EQ(iDF_FieldAt(g, DF_BLOB_KEY), 77);
    // The data starts at 24, so of the 500 bytes claimed the record holds 8: the five stored and
    // three zeros.
    store_u32(blob.data() + DF_BLOB_LENGTH, 500);
    ASSERT_TRUE(iDF_DecodeRecord(blob, g));
    EXPECT_EQ(g.text.size(), 8u);
}

TEST(RecordLayout, ARecordShorterThanItsKindGivesItsHeaderOnly) {
    std::vector<uint8_t> line(20, 0); // a line needs 28 bytes
    store_u32(line.data(), DF_RECORD_TAG | 0x3C00u | DF_HIDDEN_BIT | DF_REC_LINE);
    // The rotation lies within the 20 bytes present and must still come out as 0: only the header
    // word is taken from a record that is too short.
    store_i32(line.data() + DF_RECORD_ROTATION, 45);
    DF_RecordFields g;
    EXPECT_FALSE(iDF_DecodeRecord(line, g));
    EXPECT_EQ(g.kind, DF_REC_LINE);
    EXPECT_EQ(g.flags, 0x3C);
    EXPECT_TRUE(g.hidden);
    EXPECT_EQ(g.rotation, 0);
    EXPECT_EQ(g.npoints, 0u);
    // Three bytes do not hold even the header word. The fields still held a line from the call
    // before, so kind 0 shows that decoding clears them when it fails.
    EXPECT_FALSE(iDF_DecodeRecord(std::span<const uint8_t>(line.data(), 3), g));
    EXPECT_EQ(g.kind, 0);
}

// Stored back, the fields change only their own bytes: a header with stray tag bits, a length
// word that disagrees with the text and the text itself stay as they were.
TEST(RecordLayout, StoringFieldsLeavesHeaderLengthAndTextAlone) {
    std::vector<uint8_t> rec = raw_record(DF_REC_TEXT, 32, DF_TEXT_LENGTH, 9, DF_TEXT_CHARS, "hey");
    // Decoding goes by the kind bits and accepts a wrong tag, which makes it possible to check
    // that storing does not replace it.
    store_u32(rec.data(), 0x12340000u | DF_REC_TEXT);
    const std::vector<uint8_t> before = rec;
    DF_RecordFields g;
    ASSERT_TRUE(iDF_DecodeRecord(rec, g));
    g.points[0] = DF_Point{-1, -2};
    g.rotation = 90;
    iDF_StoreFields(g, rec);
    // Twelve bytes may change, 4 of rotation and 8 of the point. The user word is a field too, but
    // it was not altered and so must keep its bytes.
    for (size_t at = 0; at < rec.size(); ++at) {
        bool field = (at >= DF_RECORD_ROTATION && at < DF_RECORD_USER) ||
                     (at >= DF_TEXT_POINT && at < DF_TEXT_POINT + 8);
        if (!field) {
            EXPECT_EQ(rec[at], before[at]) << at;
        }
    }
    EXPECT_EQ(load_i32(rec.data() + DF_RECORD_ROTATION), 90);
    EXPECT_EQ(load_i32(rec.data() + DF_TEXT_POINT), -1);
    EXPECT_EQ(load_i32(rec.data() + DF_TEXT_POINT + 4), -2);
}

} // namespace
