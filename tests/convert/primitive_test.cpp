// Tests of the conversion of legacy records into the new drawing: each kind with its
// coordinates, attributes and flags, shared state records, properties, refused records,
// symbol-relative coordinates, and the post-processing of symbol and polyline segments.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert.h"
#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "platform/endian.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// A test describes a legacy drawing with LegacyBuilder, passes it to load(), and then converts
// single segments with convert(), which needs the pointer that load() sets. The helpers below read
// the raw records of the new segment back, so that tests can compare bytes as well as what the DF_
// getters say. Call load() once per test, since TearDown closes just the one file that `legacy`
// points to.
class Convert : public ::testing::Test {
  protected:
    void SetUp() override {
        // The valid area is set without a file handle and so outlives the test; it is saved here
        // and put back in TearDown, or later tests would run with 840 by 660.
        LegacyGetValidArea(&saved_area_);
        LegacyRect area{0, 0, 840, 660};
        LegacySetValidArea(&area);
        drawing = open_new_drawing(tmp.file("new.dwg"));
        ASSERT_NE(drawing, nullptr);
    }
    void TearDown() override {
        LegacySetValidArea(&saved_area_);
        // `legacy` stays null in a test that stops before load() has set it.
        if (legacy) LegacyClose(legacy);
        DF_Close(drawing);
    }
    // Loads what `lb` describes.
    void load(LegacyBuilder& lb) {
        write_bytes(tmp.file("old.drw"), lb.build());
        legacy = LegacyLoad(tmp.file("old.drw").c_str());
        ASSERT_NE(legacy, nullptr);
    }
    // Converts every record of the legacy segment `name` into a new segment of the same name
    // and kind, as the run does; returns the new segment.
    DF_Segment* convert(const char* name, int kind, int symbol = 0) {
        LegacySegment* l = LegacyFindSegment(legacy, name, kind);
        // A fatal ASSERT needs a void function, and this one returns the segment, hence EXPECT.
        EXPECT_NE(l, nullptr) << name;
        DF_CreateSegment(drawing, name, kind);
        DF_Segment* seg = DF_FindSegment(drawing, name, kind);
        // The loop steps before it converts: LegacyNextRecord moves to a record and
        // DF_ConvertPrimitive works on the one the segment then stands at. Without the rewind,
        // records before the current position would be missed.
        LegacyRewind(l);
        while (LegacyNextRecord(l) != LEGACY_REC_END) DF_ConvertPrimitive(legacy, l, seg, symbol);
        return seg;
    }
    // The kind is the low six bits of byte 0, so the two upper bits are masked off. State records
    // and the end record are included, which lets tests check where attributes are written.
    static std::vector<int> kinds(DF_Segment* seg) {
        std::vector<int> v;
        for (auto& r : stream_records(seg)) v.push_back(r[0] & 0x3f);
        return v;
    }
    // The item records of `seg` (the end record left out).
    static std::vector<std::vector<uint8_t>> items(DF_Segment* seg) {
        std::vector<std::vector<uint8_t>> v;
        for (auto& r : stream_records(seg))
            if (!iDF_IsStateKind(r[0] & 0x3f) && (r[0] & 0x3f) != DF_REC_END) v.push_back(r);
        return v;
    }
    // `at` is a byte offset, not a word index, and nothing checks it: the record must hold at
    // least `at` + 4 bytes.
    static int32_t word(const std::vector<uint8_t>& r, size_t at) { return load_i32(r.data() + at); }

    TempDir tmp;
    MessageLog log;
    DF_File* drawing = nullptr;
    LegacyFile* legacy = nullptr;
    LegacyRect saved_area_{};
};

TEST_F(Convert, EveryKindArrivesWithItsCoordinates) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lpoint(1, 2), lline(3, 4, 5, 6), lbox(6, 7, 8, 9, 10), lbox(7, 11, 12, 13, 14),
               lcircle(15, 16, 17), lbox(9, 18, 19, 20, 21), larc(22, 23, 24, 25, 26),
               lraw(11, std::vector<uint8_t>(12, 0)), lquad({1, 2, 3, 4, 5, 6, 7, 8}, -9),
               ltext(27, 28, "room"), lkind36(3, 30, 31, 32, 33, 34, 35, 36, 37, 38)});
    load(lb);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    auto r = items(seg);
    ASSERT_EQ(r.size(), 10u); // kind 11 has no counterpart
    struct {
        int kind;
        std::vector<int32_t> words; // from byte 12
    } expected[] = {
        {DF_REC_POINT, {1, 2}},
        {DF_REC_LINE, {3, 4, 5, 6}},
        {DF_REC_BOX6, {7, 8, 9, 10}},
        {DF_REC_BOX7, {11, 12, 13, 14}},
        {DF_REC_CIRCLE, {15, 16, 17}},
        {DF_REC_BOX9, {18, 19, 20, 21}},
        {DF_REC_ARC, {22, 23, 24, 25, 26}},
        {DF_REC_QUAD, {1, 2, 3, 4, 5, 6, 7, 8, -9}},
        {DF_REC_TEXT, {4, 27, 28}},
        {DF_REC_KIND36, {3, 30, 31, 32, 33, 34, 35, 36}},
    };
    // The fatal size check above keeps `i` within the ten entries of `expected`. Byte 4 holds the
    // rotation, and word k lies at 12 + 4 * k, so the last coordinate of the line (k = 3) is read
    // at byte 24.
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i][0] & 0x3f, expected[i].kind) << i;
        EXPECT_EQ(word(r[i], 4), 0) << i; // no rotation
        for (size_t k = 0; k < expected[i].words.size(); ++k)
            EXPECT_EQ(word(r[i], 12 + 4 * k), expected[i].words[k]) << i << "/" << k;
    }
    // A text record has its length at byte 12 (4 for "room"), its position at 16 and 20, and its
    // characters from 24. Building the string from a bare pointer also relies on a terminating
    // zero at byte 28.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r[8].data() + 24)), "room");
    // Kind 11 is dropped without a message, unlike the unknown kind 17 in a later test.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Convert, AttributesArriveOnceForRecordsThatShareThem) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lattr16(24, 4), lattr16(26, 3), lline(0, 0, 10, 10), lline(10, 10, 20, 20),
               lattr16(24, 6), lfill(1, 15), lattr16(22, 20), lattr16(35, 90), ltext(5, 5, "x")});
    load(lb);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    // Attributes are written just before the item that needs them, here in ascending kind order
    // (22, 24, 27) and not in the legacy order 24, 27, 22. The second line shares the state of the
    // first and gets no records of its own. Kind 35 leaves no state record: its 90 becomes the
    // rotation of the text.
    EXPECT_EQ(kinds(seg), (std::vector<int>{24, 26, DF_REC_LINE, DF_REC_LINE, 22, 24, 27,
                                            DF_REC_TEXT, DF_REC_END}));
    DF_Rewind(seg);
    // DF_NextPrimitive steps from item to item and takes in the state records between them, so
    // three calls reach the text although it is the eighth record.
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetColor(seg), 0x0000c0); // palette number 4
    EXPECT_EQ(DF_GetLineWeight(seg), 3);
    DF_NextPrimitive(seg);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetColor(seg), 0x004080); // number 6
    int32_t fill_color = 0;
    EXPECT_EQ(DF_GetFill(seg, &fill_color), 1);
    EXPECT_EQ(fill_color, 0xffffff);
    EXPECT_EQ(DF_GetTextHeight(seg), 20);
    EXPECT_EQ(DF_GetRecordRotation(seg), 90); // the text angle
}

TEST_F(Convert, Kind36IsALineUnderLineStyle8) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lkind36(2, 1, 2, 3, 4, 5, 6, 7, 8, 9), lattr16(25, 8),
               lkind36(2, 10, 20, 30, 40, 5, 6, 7, 8, 9)});
    load(lb);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    // The style record comes before the first item although the legacy drawing sets style 8 only
    // after it: a kind 36 record is itself written under style 8. The line that follows finds that
    // style in force and needs no second record.
    EXPECT_EQ(kinds(seg), (std::vector<int>{25, DF_REC_KIND36, DF_REC_LINE, DF_REC_END}));
    auto r = items(seg);
    EXPECT_EQ(word(r[1], 12), 10);
    EXPECT_EQ(word(r[1], 24), 40);
    DF_SeekLast(seg);
    EXPECT_EQ(DF_GetLineStyle(seg), 8); // both records under line style 8
}

TEST_F(Convert, PropertiesArriveExceptTheWallSettings) {
    LegacyBuilder lb;
    lb.property("$background", "3");
    lb.property("$wallwidth", "10");
    lb.property("$hidedoors", "1");
    lb.property("$name", "Plan");
    load(lb);
    DF_Segment* seg = convert("attributes", LEGACY_KIND_SYSTEM);
    std::vector<std::string> texts;
    for (auto& r : items(seg)) texts.emplace_back(reinterpret_cast<const char*>(r.data() + 8));
    // The background is translated from a palette number to a colour in decimal: 3 becomes
    // 16777215, which is 0xffffff. The name passes through as it is.
    EXPECT_EQ(texts, (std::vector<std::string>{"$background=16777215", "$name=Plan"}));
}

TEST_F(Convert, UnknownKindsAreReportedAndRefusedRecordsLeftOut) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    // The area's edges count as inside, so x = 840 passes and 841 does not. The kind 36 record has
    // its first four coordinates inside and is refused for the -1 after them. Refusals are silent;
    // the log holds the unknown kind alone.
    lb.add(s, {lraw(17, {0, 0, 0, 0}), lline(0, 0, 841, 0), lpoint(840, 660), lpoint(-1, 5),
               lkind36(2, 1, 1, 2, 2, -1, 0, 0, 0, 0)});
    load(lb);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"DF Error: DF_ConvertPrimitive: Unknown primitive 0x11"});
    auto r = items(seg);
    ASSERT_EQ(r.size(), 1u); // the point on the area's corner; the others are outside
    EXPECT_EQ(word(r[0], 12), 840);
}

TEST_F(Convert, FlagsAreCarriedWithoutBits4To6AndTheHiddenFlagToo) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, {lpoint(1, 1).flags(0xff).hidden(), lpoint(2, 2).flags(0x31)});
    load(lb);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    // Bits 4 to 6 are the mask 0x70: 0xff without them is 0x8f, and 0x31 becomes 0x01.
    EXPECT_EQ(DF_GetRecordFlags(seg), 0x8f);
    EXPECT_EQ(DF_IsHidden(seg), 1);
    DF_NextPrimitive(seg);
    EXPECT_EQ(DF_GetRecordFlags(seg), 0x01);
    EXPECT_EQ(DF_IsHidden(seg), 0);
}

TEST_F(Convert, SymbolRecordsAreRelativeToTheOriginAndInstancesPlaceIt) {
    LegacyBuilder lb;
    size_t door = lb.segment("DOOR", LEGACY_KIND_SYMBOL);
    size_t layer = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(door, {lpoint(130, 80)});
    lb.add(layer, {linstance(10, 20, 90, "DOOR"), linstance(10, 20, 0, "DOOR"),
                   linstance(10, 20, 0, "NONE")});
    load(lb);
    LegacySegment* l = LegacyFindSegment(legacy, "DOOR", LEGACY_KIND_SYMBOL);
    // The origin is set on the loaded segment before either conversion, because both use it: the
    // symbol's point becomes 130 - 100 = 30, and the instances are moved to make up for it.
    l->origin_x = 100;
    l->origin_y = 0;
    DF_Segment* sym = convert("DOOR", LEGACY_KIND_SYMBOL, 1);
    auto p = items(sym);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(word(p[0], 12), 30);
    EXPECT_EQ(word(p[0], 16), 80);
    DF_Segment* seg = convert("L", LEGACY_KIND_LAYER);
    auto r = items(seg);
    ASSERT_EQ(r.size(), 2u); // no symbol "NONE": nothing written for it
    // The new position is the legacy one plus the origin turned by the instance's angle. At 90
    // degrees (100, 0) turns into (0, -100), giving (10, 20 - 100) = (10, -80); unturned it gives
    // (110, 20).
    EXPECT_EQ(word(r[0], 20), 10);
    EXPECT_EQ(word(r[0], 24), -80);
    EXPECT_EQ(word(r[0], 4), 90);
    EXPECT_EQ(load_u32(r[0].data() + 32), 0x3F800000u); // scale 1.0
    EXPECT_EQ(word(r[1], 20), 110);
    EXPECT_EQ(word(r[1], 24), 20);
    EXPECT_EQ(sym->ref_count, 2);
}

TEST_F(Convert, SymbolLineRunsAreClosed) {
    LegacyBuilder lb;
    size_t s = lb.segment("SYM", LEGACY_KIND_SYMBOL);
    lb.add(s, {lline(0, 0, 1, 1).flags(0x01), lline(1, 1, 2, 2), lpoint(5, 5),
               lline(2, 2, 3, 3).flags(0x02), lline(3, 3, 4, 4)});
    load(lb);
    DF_Segment* seg = convert("SYM", LEGACY_KIND_SYMBOL, 1);
    DF_ClosePolylineRuns(seg);
    std::vector<int> flags;
    for (auto& r : items(seg)) flags.push_back(r[1]);
    // A line with 0x01 or 0x02 opens a run, and the last line of the run gets 0x08. The point ends
    // the first run and the end of the segment the second.
    EXPECT_EQ(flags, (std::vector<int>{0x01, 0x08, 0x00, 0x02, 0x08}));
}

TEST_F(Convert, PolylinesAreMarkedOnlyWhenTheirFirstRecordIsHidden) {
    LegacyBuilder lb;
    size_t hidden = lb.segment("POLY1", LEGACY_KIND_SYMBOL);
    size_t shown = lb.segment("POLY2", LEGACY_KIND_SYMBOL);
    size_t polygon = lb.segment("PA1", LEGACY_KIND_SYMBOL);
    lb.add(hidden, {lline(0, 0, 1, 1).hidden(), lline(1, 1, 2, 2), lline(2, 2, 3, 3).hidden(),
                    lline(3, 3, 4, 4)});
    lb.add(shown, {lline(0, 0, 1, 1), lline(1, 1, 2, 2).hidden()});
    lb.add(polygon, {lpoint(1, 1).hidden(), lpoint(2, 2)});
    load(lb);
    auto flags_of = [&](DF_Segment* seg) {
        std::vector<int> v;
        for (auto& r : items(seg)) v.push_back(r[1]);
        return v;
    };
    DF_Segment* a = convert("POLY1", LEGACY_KIND_SYMBOL, 1);
    DF_MarkPolyline(a, 0);
    // Hidden records become 0x60; the visible line before another hidden one gets 0x12 and the
    // last one 0x10. With the polygon argument set, as for PA1 below, the last record gets 0x11
    // instead.
    EXPECT_EQ(flags_of(a), (std::vector<int>{0x60, 0x12, 0x60, 0x10}));
    DF_Segment* b = convert("POLY2", LEGACY_KIND_SYMBOL, 1);
    DF_MarkPolyline(b, 0);
    // The first line is visible, so the segment is left alone. The hidden second line still reads
    // 0x00: byte 1 does not show the hidden state until a segment is marked.
    EXPECT_EQ(flags_of(b), (std::vector<int>{0x00, 0x00}));
    DF_Segment* c = convert("PA1", LEGACY_KIND_SYMBOL, 1);
    DF_MarkPolyline(c, 1);
    EXPECT_EQ(flags_of(c), (std::vector<int>{0x60, 0x11}));
}

TEST(PolygonName, Prefixes) {
    struct {
        const char* name;
        int polygon;
    } cases[] = {{"POLG1", 1}, {"POLY1", 0}, {"PA", 1}, {"GAx", 1}, {"HA", 1}, {"EA", 1},
                 {"EB", 0},    {"pa", 0},    {"P", 0},  {"", 0}};
    // The match is on the start of the name and minds case: "GAx" counts, "pa" does not. "P" and
    // the empty name are shorter than the prefixes and must give 0.
    for (auto& c : cases) EXPECT_EQ(DF_IsPolygonName(c.name), c.polygon) << c.name;
}

} // namespace
