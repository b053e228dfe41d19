// Tests of the legacy record decoders: the valid area, every decoder with its checked pairs and
// the symbol origin, instance placement, the record header, property split, the attribute
// getters with the palette, and the placement transform with its rounding.
#include "legacy/legacy_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Every test runs with the valid area right 840, bottom 660 and puts back the one it found. No
// decoder or getter may show a message.
class LegacyDecode : public ::testing::Test {
  protected:
    // The valid area is set and read without a file handle, so it is shared state that outlives a
    // test. It has to be read into `saved_area_` before the new one is set, or TearDown would have
    // nothing to put back.
    void SetUp() override {
        LegacyGetValidArea(&saved_area_);
        LegacyRect area{0, 0, 840, 660};
        LegacySetValidArea(&area);
    }
    // The files are closed first and the log is checked last, so a message shown while closing a
    // file fails the test as well. Segment pointers that a test got from a file must not be used
    // after this point.
    void TearDown() override {
        for (LegacyFile* f : files_)
            LegacyClose(f);
        LegacySetValidArea(&saved_area_);
        EXPECT_TRUE(log.lines().empty());
    }

    // Writes the bytes to a file of their own and loads it through the path. The names count the
    // files loaded so far (d0.drw, d1.drw), so one test can hold several files at once. The
    // fixture owns the result: a test must not close it. A failed load returns null and is not
    // recorded.
    LegacyFile* load(const std::vector<uint8_t>& bytes) {
        std::string path = tmp.file("d" + std::to_string(files_.size()) + ".drw");
        write_bytes(path, bytes);
        LegacyFile* f = LegacyLoad(path.c_str());
        if (f) files_.push_back(f);
        return f;
    }

    // A drawing of one segment `name` of `kind` holding `recs`, plus the symbol "S" (holding
    // one point) with origin `symbol_origin`; returns `name` rewound, with origin `own_origin`.
    LegacySegment* segment_with(std::initializer_list<LRec> recs, int16_t kind = LEGACY_KIND_LAYER,
                                const char* name = "L", std::pair<int16_t, int16_t> own_origin = {},
                                std::pair<int16_t, int16_t> symbol_origin = {100, 0}) {
        LegacyBuilder lb;
        size_t s = lb.segment(name, kind);
        lb.add(s, recs);
        lb.add(lb.segment("S", LEGACY_KIND_SYMBOL), lpoint(1, 1));
        LegacyFile* f = load(lb.build());
        if (f == nullptr) return nullptr;
        // The origins are written into the loaded segments, not into the file's bytes, and the
        // decoders take them from there when they are called. Both segments are looked up by name
        // and kind, so a caller that asks for a symbol must give it a name other than "S", or the
        // two lookups could not be told apart.
        LegacySegment* sym = LegacyFindSegment(f, "S", LEGACY_KIND_SYMBOL);
        sym->origin_x = symbol_origin.first;
        sym->origin_y = symbol_origin.second;
        LegacySegment* seg = LegacyFindSegment(f, name, kind);
        seg->origin_x = own_origin.first;
        seg->origin_y = own_origin.second;
        // Puts the cursor before the first record. Until LegacyNextRecord is called there is no
        // current record, and the decoders return 0.
        LegacyRewind(seg);
        return seg;
    }

    TempDir tmp;
    // Gathers the messages shown during the test; TearDown expects none, so a refused record or a
    // null segment has to be reported through the return value alone.
    MessageLog log;
    LegacyRect saved_area_;
    std::vector<LegacyFile*> files_;
};

// ---------------------------------------------------------------------------------------------
// Every decoder behind one shape: its result, its numeric outputs in order, its text.

struct Decoded {
    // Starts at -1, which is neither of the results the tests expect (1 decoded, 0 refused), so a
    // result that was never filled in cannot pass for either.
    int rc = -1;
    std::vector<int> v;
    std::string text;
};

// Ties a record kind to a plain function pointer, so that tests can loop over decoders whose
// signatures differ. The lambdas in the table convert to that pointer because they capture
// nothing.
struct Decoder {
    int kind;
    Decoded (*read)(const LegacySegment* seg, int symbol);
};

// Adapter for the decoders that share one signature, two coordinate pairs and the symbol flag. The
// outputs start at 0 and are copied into `v` even when the record is refused, so a caller must
// look at `rc` before it trusts them.
Decoded two_points(int (*f)(const LegacySegment*, int16_t*, int16_t*, int16_t*, int16_t*, int),
                   const LegacySegment* seg, int symbol) {
    int16_t a = 0, b = 0, c = 0, d = 0;
    Decoded r;
    r.rc = f(seg, &a, &b, &c, &d, symbol);
    r.v = {a, b, c, d};
    return r;
}

// The order here is free, because decode() searches by kind. The order of the numbers inside `v`
// is not: the expected lists in the tests rely on it, with the pairs first and then values such as
// radius, angles or parameter. A decoder added here also joins the loops of
// EachDecoderTakesOnlyItsOwnKind, which then needs a record of its kind.
const Decoder kDecoders[] = {
    {4,
     [](const LegacySegment* s, int sym) {
         int16_t x = 0, y = 0;
         Decoded r;
         r.rc = LegacyReadPoint(s, &x, &y, sym);
         r.v = {x, y};
         return r;
     }},
    {5, [](const LegacySegment* s, int sym) { return two_points(LegacyReadLine, s, sym); }},
    {6, [](const LegacySegment* s, int sym) { return two_points(LegacyReadBox6, s, sym); }},
    {7, [](const LegacySegment* s, int sym) { return two_points(LegacyReadBox7, s, sym); }},
    {9, [](const LegacySegment* s, int sym) { return two_points(LegacyReadBox9, s, sym); }},
    {8,
     [](const LegacySegment* s, int sym) {
         int16_t x = 0, y = 0, r = 0;
         Decoded d;
         d.rc = LegacyReadCircle(s, &x, &y, &r, sym);
         d.v = {x, y, r};
         return d;
     }},
    {10,
     [](const LegacySegment* s, int sym) {
         int16_t x = 0, y = 0, r = 0, a = 0, b = 0;
         Decoded d;
         d.rc = LegacyReadArc(s, &x, &y, &r, &a, &b, sym);
         d.v = {x, y, r, a, b};
         return d;
     }},
    {12,
     [](const LegacySegment* s, int sym) {
         // Four pairs land in `p`, and the parameter is appended after them, so `v` has nine
         // entries with the parameter last.
         int16_t p[8] = {}, param = 0;
         Decoded d;
         d.rc = LegacyReadQuad(s, p, &param, sym);
         d.v.assign(p, p + 8);
         d.v.push_back(param);
         return d;
     }},
    {13,
     [](const LegacySegment* s, int sym) {
         int16_t x = 0, y = 0;
         // The buffer size goes along with the buffer, and the decoder cuts to it. A test text
         // must stay below 132 characters to come back whole.
         char text[132] = "";
         Decoded d;
         d.rc = LegacyReadText(s, &x, &y, text, sizeof text, sym);
         d.v = {x, y};
         d.text = text;
         return d;
     }},
    {14,
     [](const LegacySegment* s, int sym) {
         int16_t x = 0, y = 0, a = 0;
         char name[132] = "";
         Decoded d;
         d.rc = LegacyReadInstance(s, &x, &y, &a, name, sizeof name, sym);
         d.v = {x, y, a};
         d.text = name;
         return d;
     }},
    {36,
     [](const LegacySegment* s, int sym) {
         // Ten values in record order: one that never moves, the three pairs x1 y1, x2 y2 and dx
         // dy, then three more that stay as stored.
         int16_t v[10] = {};
         Decoded d;
         d.rc = LegacyReadKind36(s, v, sym);
         d.v.assign(v, v + 10);
         return d;
     }},
};

// Looks the decoder up by kind. ADD_FAILURE does not end the test, so the empty result is returned
// with `rc` at -1, which fails the caller's check of 0 or 1 too.
Decoded decode(const LegacySegment* seg, int kind, int symbol) {
    for (const Decoder& d : kDecoders)
        if (d.kind == kind) return d.read(seg, symbol);
    ADD_FAILURE() << "no decoder for kind " << kind;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Valid area

TEST_F(LegacyDecode, ValidAreaConsultsOnlyRightAndBottom) {
    // Both limits are inclusive: 840 and 660 are accepted, 841 and 661 are not. The lower bound is
    // a fixed 0 on both axes, so -1 is refused whatever the area says.
    struct {
        int16_t x, y;
        int valid;
    } cases[] = {
        {840, 660, 1}, {0, 0, 1},  {841, 10, 0},   {10, 661, 0},
        {-1, 5, 0},    {5, -1, 0}, {-32768, 0, 0}, {32767, 32767, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LegacyPointValid(c.x, c.y), c.valid) << c.x << "," << c.y;

    // Left and top are kept but not consulted.
    LegacyRect area{500, 400, 840, 660};
    LegacySetValidArea(&area);
    LegacyRect got;
    LegacyGetValidArea(&got);
    EXPECT_EQ(got.left, 500);
    EXPECT_EQ(got.top, 400);
    EXPECT_EQ(got.right, 840);
    EXPECT_EQ(got.bottom, 660);
    EXPECT_EQ(LegacyPointValid(0, 0), 1);
    LegacySetValidArea(nullptr); // leaves it as it is
    EXPECT_EQ(LegacyPointValid(840, 660), 1);
    EXPECT_EQ(LegacyPointValid(841, 660), 0);

    // A negative right or bottom accepts nothing.
    LegacyRect none{0, 0, -1, 660};
    // With right at -1, a valid x would have to be at least 0 and at most -1, which no number is;
    // so even (0, 0) is refused although bottom is still 660.
    LegacySetValidArea(&none);
    EXPECT_EQ(LegacyPointValid(0, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// Decoders

TEST_F(LegacyDecode, EachDecoderTakesOnlyItsOwnKind) {
    // Holds one record for each decoder in the table and a property, which none of them reads. The
    // coordinates lie inside the valid area and the instance names the existing symbol "S", so the
    // kind is the only reason left for a decoder to return 0.
    LegacySegment* seg =
        segment_with({lpoint(1, 2), lline(1, 2, 3, 4), lbox(6, 1, 2, 3, 4), lbox(7, 1, 2, 3, 4),
                      lcircle(5, 5, 1), lbox(9, 1, 2, 3, 4), larc(5, 5, 1, 0, 90),
                      lquad({1, 1, 2, 2, 3, 3, 4, 4}, 0), ltext(1, 1, "t"), linstance(1, 1, 0, "S"),
                      lproperty("$a", "1"), lkind36(0, 1, 1, 2, 2, 3, 3, 0, 0, 0)});
    ASSERT_NE(seg, nullptr);
    for (const Decoder& d : kDecoders)
        EXPECT_EQ(d.read(seg, 0).rc, 0) << "before the first record";
    // Each record is offered to the whole table. That works because decoding does not move the
    // cursor; only LegacyNextRecord does. On the property the expected result is 0 throughout.
    for (int kind = LegacyNextRecord(seg); kind != LEGACY_REC_END; kind = LegacyNextRecord(seg)) {
        for (const Decoder& d : kDecoders)
            EXPECT_EQ(d.read(seg, 0).rc, d.kind == kind ? 1 : 0)
                << "decoder " << d.kind << " on kind " << kind;
    }
    // The loop has left the cursor on the end record, which counts as a current record but has a
    // kind that no decoder takes.
    for (const Decoder& d : kDecoders)
        EXPECT_EQ(d.read(seg, 0).rc, 0) << "on the end record";
    for (const Decoder& d : kDecoders)
        EXPECT_EQ(d.read(nullptr, 0).rc, 0) << "null segment";
}

// Records decoded in the symbol segment "S2" with origin (100, 50), with and without the symbol
// flag.
struct FieldCase {
    const char* what;
    LRec rec;
    // Passed on as the symbol flag: with 1 the segment's origin is subtracted from the decoded
    // points, with 0 they come out as stored.
    int symbol;
    std::vector<int> v;
    std::string text = {};
    std::pair<int16_t, int16_t> origin = {100, 50};
};

TEST_F(LegacyDecode, DecodersGiveTheFieldsMadeRelativeToTheOrigin) {
    // With the origin (100, 50), the stored point (130, 80) becomes (30, 30). The wrap case has
    // the origin x -32000: 800 + 32000 is 32800, which does not fit 16 bits and becomes 32800 -
    // 65536 = -32736. The point (50, 20) ends at (-50, -30) and is still accepted, as only the
    // stored numbers are held against the valid area.
    const FieldCase cases[] = {
        {"point on the area's corner", lpoint(840, 660), 0, {840, 660}},
        {"point in a symbol", lpoint(130, 80), 1, {30, 30}},
        {"origin ignored without the flag", lpoint(130, 80), 0, {130, 80}},
        {"checked before the origin is subtracted", lpoint(50, 20), 1, {-50, -30}},
        {"subtraction wraps at 16 bits", lpoint(800, 0), 1, {-32736, 0}, "", {-32000, 0}},
        {"line", lline(110, 60, 840, 660), 1, {10, 10, 740, 610}},
        {"box 6", lbox(6, 100, 50, 200, 150), 1, {0, 0, 100, 100}},
        {"box 7", lbox(7, 200, 150, 100, 50), 1, {100, 100, 0, 0}},
        {"box 9", lbox(9, 100, 50, 200, 150), 0, {100, 50, 200, 150}},
        {"circle: only the centre moves", lcircle(200, 300, 50), 1, {100, 250, 50}},
        {"circle: the radius is not checked", lcircle(10, 10, 30000), 0, {10, 10, 30000}},
        {"arc", larc(200, 300, 50, 30, -120), 1, {100, 250, 50, 30, -120}},
        {"quad: four points, the parameter stays",
         lquad({110, 60, 120, 70, 130, 80, 140, 90}, 7),
         1,
         {10, 10, 20, 20, 30, 30, 40, 40, 7}},
        {"text", ltext(130, 80, "Hall"), 1, {30, 30}, "Hall"},
        {"kind 36: dx, dy move with the points",
         lkind36(2, 110, 60, 210, 160, 105, 55, 9, 4, -1),
         1,
         {2, 10, 10, 110, 110, 5, 5, 9, 4, -1}},
        {"kind 36 without the flag",
         lkind36(3, 110, 60, 210, 160, 105, 55, 9, 4, -1),
         0,
         {3, 110, 60, 210, 160, 105, 55, 9, 4, -1}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The segment is a symbol in every case, also where the flag is 0, so those cases show
        // that the flag decides and not the kind of the segment. The name "S2" keeps it apart from
        // the helper's own "S".
        LegacySegment* seg = segment_with({c.rec}, LEGACY_KIND_SYMBOL, "S2", c.origin);
        ASSERT_NE(seg, nullptr);
        ASSERT_EQ(LegacyNextRecord(seg), c.rec.kind());
        Decoded d = decode(seg, c.rec.kind(), c.symbol);
        EXPECT_EQ(d.rc, 1);
        EXPECT_EQ(d.v, c.v);
        EXPECT_EQ(d.text, c.text);
    }
}

// One bad pair is enough, whichever place it has in the record, so these cases vary the position
// as well as the side it leaves the area on. For kind 36 the dx, dy pair is checked like a point,
// and a negative dx refuses the record.
TEST_F(LegacyDecode, APairOutsideTheValidAreaRefusesTheRecord) {
    const struct {
        const char* what;
        LRec rec;
    } cases[] = {
        {"point right of the area", lpoint(841, 10)},
        {"point below the area", lpoint(10, 661)},
        {"point left of 0", lpoint(-1, 5)},
        {"line, second point outside", lline(10, 10, 841, 10)},
        {"line, first point outside", lline(10, -1, 20, 20)},
        {"box 6, second corner", lbox(6, 10, 10, 10, 700)},
        {"box 7, first corner", lbox(7, 900, 10, 10, 10)},
        {"box 9, second corner", lbox(9, 10, 10, -5, 10)},
        {"circle centre", lcircle(10, -3, 1)},
        {"arc centre", larc(841, 10, 5, 0, 90)},
        {"quad, fourth point", lquad({1, 1, 2, 2, 3, 3, 4, 661}, 0)},
        {"quad, second point", lquad({1, 1, 841, 2, 3, 3, 4, 4}, 0)},
        {"text", ltext(841, 0, "x")},
        {"instance", linstance(0, 661, 0, "S")},
        {"kind 36, negative dx", lkind36(2, 10, 10, 20, 20, -1, 5, 0, 0, 0)},
        {"kind 36, dy below", lkind36(2, 10, 10, 20, 20, 5, 661, 0, 0, 0)},
        {"kind 36, x2 right", lkind36(2, 10, 10, 841, 20, 5, 5, 0, 0, 0)},
        {"kind 36, y1 above", lkind36(2, 10, -2, 20, 20, 5, 5, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacySegment* seg = segment_with({c.rec});
        ASSERT_NE(seg, nullptr);
        ASSERT_EQ(LegacyNextRecord(seg), c.rec.kind());
        // The check comes before the origin is applied, so the flag must make no difference to a
        // refusal.
        for (int symbol : {0, 1})
            EXPECT_EQ(decode(seg, c.rec.kind(), symbol).rc, 0);
    }
}

TEST_F(LegacyDecode, TextsAreCutToTheBufferAndNullOutputsSkipped) {
    LegacySegment* seg = segment_with({ltext(1, 2, "Hall"), linstance(3, 4, 0, "S")});
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_TEXT);
    // Filled beforehand so that the three outcomes can be told apart: a cut text, a buffer left
    // alone, and an empty string written into it.
    char buf[8] = "zzzzzzz";
    int16_t x = 0, y = 0;
    // The size counts the terminating null: 3 leaves room for two characters, so "Hall" comes back
    // as "Ha". The cut is no error and the result stays 1.
    EXPECT_EQ(LegacyReadText(seg, &x, &y, buf, 3, 0), 1);
    EXPECT_STREQ(buf, "Ha");
    EXPECT_EQ(LegacyReadText(seg, &x, &y, buf, 0, 0), 1);
    EXPECT_STREQ(buf, "Ha"); // size 0: untouched
    EXPECT_EQ(LegacyReadText(seg, nullptr, nullptr, nullptr, 99, 0), 1);

    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_INSTANCE);
    // A size of 1 has room for the terminating null only, so the name becomes empty, unlike size
    // 0, which leaves the buffer as it was.
    EXPECT_EQ(LegacyReadInstance(seg, &x, &y, nullptr, buf, 1, 0), 1);
    EXPECT_STREQ(buf, "");
    // The instance is stored at x 3 and "S" has its origin at x 100, so the placed origin is at
    // 103: the output is not the stored position.
    EXPECT_EQ(x, 103);
    EXPECT_EQ(LegacyReadInstance(seg, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
}

// ---------------------------------------------------------------------------------------------
// Instances

TEST_F(LegacyDecode, InstancePlacesTheSymbolOriginByTranslationAndRotation) {
    // Instance at (10, 20) of "S" whose origin is (100, 0).
    const struct {
        int16_t angle;
        int x, y;
    } cases[] = {
        {0, 110, 20},   {90, 10, -80},  {450, 10, -80},  {270, 10, 120}, {-90, 10, 120},
        {180, -90, 20}, {360, 110, 20}, {-360, 110, 20}, {45, 81, -51}, // 100·cos 45 + 10 = 80.71,
                                                                        // -100·sin 45 + 20 = -50.71
    };
    // The symbol's origin (100, 0) is turned by the angle and then moved by (10, 20). At 90
    // degrees it turns to (0, -100), which gives (10, -80). That lies outside the valid area and
    // is still returned, since only the stored insertion point is checked. The angle itself comes
    // back as stored: 450 stays 450.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        LegacySegment* seg = segment_with({linstance(10, 20, c.angle, "S")});
        ASSERT_NE(seg, nullptr);
        ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_INSTANCE);
        Decoded d = decode(seg, LEGACY_REC_INSTANCE, 0);
        EXPECT_EQ(d.rc, 1);
        EXPECT_EQ(d.v, (std::vector<int>{c.x, c.y, c.angle}));
        EXPECT_EQ(d.text, "S");
    }
}

TEST_F(LegacyDecode, InstanceInASymbolIsRelativeToBothOrigins) {
    // Symbol "OUTER" with origin (40, 30) places "S" (origin (100, 0)) at (150, 60): the angle
    // does not enter.
    LegacySegment* seg = segment_with({linstance(150, 60, 90, "S")}, LEGACY_KIND_SYMBOL, "OUTER",
                                      {40, 30}, {100, 0});
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_INSTANCE);
    // x is 150 + 100 - 40 = 210 and y is 60 + 0 - 30 = 30. With the flag set the symbol's origin
    // is added unturned; turned by the 90 degrees it would have given other numbers. The angle is
    // only handed on.
    EXPECT_EQ(decode(seg, LEGACY_REC_INSTANCE, 1).v, (std::vector<int>{210, 30, 90}));
}

TEST_F(LegacyDecode, InstanceOfAMissingSymbolIsNotDecodable) {
    // "L" names the layer itself, which is no symbol; "NOPE" names nothing. "STAIR" is found by
    // its whole name even when the name buffer cuts it.
    LegacyBuilder lb;
    size_t l = lb.segment("L", LEGACY_KIND_LAYER);
    // Gives four instances that cannot be resolved, in the order NOPE and L at angle 0, then NOPE
    // and L at 90. The loop below counts on exactly these four coming before "STAIR". Both angles
    // are there so that a missing symbol is refused with and without a rotation.
    for (int16_t angle : {0, 90})
        lb.add(l, {linstance(10, 20, angle, "NOPE"), linstance(10, 20, angle, "L")});
    lb.add(l, linstance(10, 20, 0, "STAIR"));
    lb.add(lb.segment("STAIR", LEGACY_KIND_SYMBOL), lpoint(1, 1));
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    LegacySegment* seg = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    LegacyRewind(seg);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_INSTANCE);
        for (int symbol : {0, 1})
            EXPECT_EQ(decode(seg, LEGACY_REC_INSTANCE, symbol).rc, 0) << i;
    }
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_INSTANCE);
    char name[3];
    int16_t x = 0, y = 0, angle = 0;
    EXPECT_EQ(LegacyReadInstance(seg, &x, &y, &angle, name, sizeof name, 0), 1);
    EXPECT_STREQ(name, "ST");
    // Nothing gave "STAIR" an origin, so the stored x comes back unchanged.
    EXPECT_EQ(x, 10);
}

// ---------------------------------------------------------------------------------------------
// The record at the cursor

TEST_F(LegacyDecode, HeaderWordGivesKindFlagsAndHidden) {
    const struct {
        const char* what;
        LRec rec;
        int kind, flags, hidden;
    } cases[] = {
        {"flags 0xff and hidden", lpoint(1, 1).flags(0xff).hidden(), 4, 0xff, 1},
        {"plain", lline(1, 1, 2, 2), 5, 0, 0},
        {"flags without hidden", lcircle(1, 1, 1).flags(0x12), 8, 0x12, 0},
        {"the unused bit 6 is no hidden bit", lpoint(1, 1).header(0x0044), 4, 0, 0},
        {"bits 6 and 7 both set", lraw(17, {0, 0, 0, 0}).header(0x80d1), 17, 0x80, 1},
    };
    // The low six bits of the header word are the kind, bit 7 is the hidden bit and the high byte
    // holds the flags. For 0x80d1 the low byte d1 is 1101 0001: the low six bits give 17, bit 7 is
    // set, and the high byte gives the flags 0x80. For 0x0044 only bit 6 is set beside the kind 4,
    // and it shows up nowhere.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacySegment* seg = segment_with({c.rec});
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(LegacyRecordKind(seg), 0); // no current record yet
        EXPECT_EQ(LegacyRecordFlags(seg), 0);
        EXPECT_EQ(LegacyIsHidden(seg), 0);
        ASSERT_EQ(LegacyNextRecord(seg), c.kind);
        EXPECT_EQ(LegacyRecordKind(seg), c.kind);
        EXPECT_EQ(LegacyRecordFlags(seg), c.flags);
        EXPECT_EQ(LegacyIsHidden(seg), c.hidden);
    }
    EXPECT_EQ(LegacyRecordKind(nullptr), 0);
    EXPECT_EQ(LegacyRecordFlags(nullptr), 0);
    EXPECT_EQ(LegacyIsHidden(nullptr), 0);
}

TEST_F(LegacyDecode, EndRecordIsNeverHidden) {
    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    lb.add(s, lpoint(1, 1));
    std::vector<uint8_t> b = lb.build();
    // Patches the header of the end record in the built bytes. The word is little-endian, so the
    // first byte takes the hidden bit and the next one the flags. The flags are reported as they
    // stand, while the hidden bit is ignored for this kind.
    b.at(lb.stream(s).end) |= 0x80;
    b.at(lb.stream(s).end + 1) = 0x05;
    LegacyFile* f = load(b);
    ASSERT_NE(f, nullptr);
    LegacySegment* seg = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    LegacyRewind(seg);
    ASSERT_EQ(LegacyNextRecord(seg), 4);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_END);
    EXPECT_EQ(LegacyRecordKind(seg), LEGACY_REC_END);
    EXPECT_EQ(LegacyRecordFlags(seg), 0x05);
    EXPECT_EQ(LegacyIsHidden(seg), 0);
}

TEST_F(LegacyDecode, PropertySplitsAtTheFirstEqualsSign) {
    const struct {
        const char* what;
        LRec rec;
        size_t name_size, value_size;
        const char* name;
        const char* value;
    } cases[] = {
        {"whole", lproperty("$background", "255"), 81, 129, "$background", "255"},
        {"name buffer of 5", lproperty("$background", "255"), 5, 129, "$bac", "255"},
        {"value buffer of 2", lproperty("$background", "255"), 81, 2, "$background", "2"},
        {"value holds an equals sign", lproperty("a", "b=c"), 81, 129, "a", "b=c"},
        {"empty value", lproperty("$x", ""), 81, 129, "$x", ""},
        {"no equals sign: all name", lraw(32, {'a', 'b', 'c', 0}), 81, 129, "abc", ""},
        {"empty text", lraw(32, {0}), 81, 129, "", ""},
    };
    // The two buffers are cut independently: a name buffer of 5 gives "$bac" and leaves the value
    // whole. Only the first equals sign separates, so "a=b=c" has the value "b=c". Without any,
    // the whole text is the name and the value is empty, and the call still returns 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacySegment* seg = segment_with({c.rec});
        ASSERT_NE(seg, nullptr);
        ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_PROPERTY);
        // The "?" shows that an empty name or value is really written as an empty string and not
        // just left alone.
        char name[81] = "?", value[129] = "?";
        EXPECT_EQ(LegacyReadProperty(seg, name, c.name_size, value, c.value_size), 1);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(value, c.value);
    }
}

TEST_F(LegacyDecode, PropertyBuffersMayBeAbsentAndOtherKindsAreRefused) {
    LegacySegment* seg = segment_with({lproperty("$limits.right", "840"), lpoint(1, 1)});
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_PROPERTY);
    char value[8] = "?";
    // A null buffer is skipped whatever size is given with it, and the other half is still
    // delivered. Size 0 has the same effect on a real buffer, which keeps its "?" below.
    EXPECT_EQ(LegacyReadProperty(seg, nullptr, 81, value, sizeof value), 1);
    EXPECT_STREQ(value, "840");
    char name[8] = "?";
    EXPECT_EQ(LegacyReadProperty(seg, name, 0, nullptr, 0), 1);
    EXPECT_STREQ(name, "?");
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyReadProperty(seg, name, sizeof name, value, sizeof value), 0);
}

TEST_F(LegacyDecode, Kind34And41ValuesOnlyFromTheirKinds) {
    LegacySegment* seg =
        segment_with({lraw(34, {0x78, 0x56, 0x34, 0x92}), lraw(41, {0x85, 0xff}), lpoint(1, 1)});
    ASSERT_NE(seg, nullptr);
    int16_t v = 7;
    ASSERT_EQ(LegacyNextRecord(seg), 34);
    // The bytes 78 56 34 92 are read as a little-endian 32-bit number. Its top bit is set, so the
    // signed result is negative, and the cast brings the literal to the same type.
    EXPECT_EQ(LegacyReadKind34Value(seg), static_cast<int32_t>(0x92345678));
    EXPECT_EQ(LegacyReadKind41Value(seg, &v), 0);
    // A refused call leaves the output as it was, so a caller has to look at the result before
    // using `v`.
    EXPECT_EQ(v, 7);
    ASSERT_EQ(LegacyNextRecord(seg), 41);
    EXPECT_EQ(LegacyReadKind41Value(seg, &v), 1);
    // The bytes 85 ff form 0xff85, which is 65413 unsigned and 65413 - 65536 = -123 as a signed
    // 16-bit number.
    EXPECT_EQ(v, -123);
    // This getter has no separate result: 0 stands for the wrong kind as well as for a stored 0,
    // so the caller must check the record kind first.
    EXPECT_EQ(LegacyReadKind34Value(seg), 0);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyReadKind34Value(seg), 0);
    EXPECT_EQ(LegacyReadKind41Value(seg, &v), 0);
}

// ---------------------------------------------------------------------------------------------
// Attribute getters

TEST_F(LegacyDecode, GettersReadTheAttributeState) {
    // The attribute records between the two points are not returned by LegacyNextRecord; it takes
    // them into the segment's state and stops at the next point. The first point therefore sees
    // the defaults and the second one sees the values set in between. The numbers differ from one
    // attribute to the next so that a getter reading the wrong one is noticed.
    LegacySegment* seg = segment_with(
        {lpoint(1, 1), lattr16(20, -20), lattr16(21, 21), lattr16(22, 22), lattr16(23, 23),
         lattr16(24, 4), lattr16(25, 25), lattr16(26, 26), lfill(2, 6), lattr32(28, 280000),
         lattr_text(29, "twenty-nine"), lattr32(30, -30), lattr_text(31, "thirty-one"),
         lattr16(35, 270), lraw(43, {0xff, 0xff}), lattr32(44, 44), lpoint(2, 2)});
    ASSERT_NE(seg, nullptr);

    // Defaults at the first record: text 13 by 8, colour 0 black, fill 0 in colour 15 white.
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyGetTextHeight(seg), 13);
    EXPECT_EQ(LegacyGetTextWidth(seg), 8);
    EXPECT_EQ(LegacyGetColor(seg), 0x000000);
    // -2 is neither a palette colour nor the -1 given for a null segment, so it would show an
    // output that was not written.
    int32_t fill_color = -2;
    EXPECT_EQ(LegacyGetFill(seg, &fill_color), 0);
    EXPECT_EQ(fill_color, 0xffffff);
    char buf[16] = "?";
    EXPECT_STREQ(LegacyGetAttr29(seg, buf, sizeof buf), "");

    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyGetAttr20(seg), -20);
    EXPECT_EQ(LegacyGetAttr21(seg), 21);
    EXPECT_EQ(LegacyGetTextHeight(seg), 22);
    EXPECT_EQ(LegacyGetTextWidth(seg), 23);
    // The state holds colour numbers and the getters return palette entries: line colour 4 gives
    // 0x0000c0, and the fill colour 6 below gives 0x004080.
    EXPECT_EQ(LegacyGetColor(seg), 0x0000c0);
    EXPECT_EQ(LegacyGetLineStyle(seg), 25);
    EXPECT_EQ(LegacyGetLineWeight(seg), 26);
    EXPECT_EQ(LegacyGetFill(seg, &fill_color), 2);
    EXPECT_EQ(fill_color, 0x004080);
    EXPECT_EQ(LegacyGetFill(seg, nullptr), 2);
    EXPECT_EQ(LegacyGetAttr28(seg), 280000);
    EXPECT_EQ(LegacyGetAttr29(seg, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "twenty-nine");
    // Size 7 is six characters and the terminating null, hence "twenty". The state keeps the whole
    // text, so a short buffer in one call does not affect the next.
    EXPECT_STREQ(LegacyGetAttr29(seg, buf, 7), "twenty");
    EXPECT_EQ(LegacyGetAttr30(seg), -30);
    EXPECT_STREQ(LegacyGetAttr31(seg, buf, sizeof buf), "thirty-one");
    EXPECT_STREQ(LegacyGetAttr31(seg, buf, 2), "t");
    EXPECT_EQ(LegacyGetTextAngle(seg), 270);
    // Read without a sign: the bytes ff ff give 65535 here, whereas attribute 20 above keeps its
    // sign and gives -20.
    EXPECT_EQ(LegacyGetAttr43(seg), 0xffff);
    EXPECT_EQ(LegacyGetAttr44(seg), 44);
}

TEST_F(LegacyDecode, GettersOfANullSegment) {
    EXPECT_EQ(LegacyGetAttr20(nullptr), 0);
    EXPECT_EQ(LegacyGetTextHeight(nullptr), 0);
    // -1 is no palette entry, so a missing segment can be told from black, which is 0. The numeric
    // getters give 0 instead, not the defaults: the text height is 0 here, not 13.
    EXPECT_EQ(LegacyGetColor(nullptr), -1);
    int32_t fill_color = 5;
    EXPECT_EQ(LegacyGetFill(nullptr, &fill_color), 0);
    EXPECT_EQ(fill_color, -1);
    EXPECT_EQ(LegacyGetAttr43(nullptr), 0);
    char buf[4] = "xyz";
    EXPECT_STREQ(LegacyGetAttr29(nullptr, buf, sizeof buf), "");
    // The text getters return the buffer they were given, so a null buffer comes back as null even
    // with a size of 10.
    EXPECT_EQ(LegacyGetAttr31(nullptr, nullptr, 10), nullptr);
}

TEST_F(LegacyDecode, ColourNumbersMapThroughTheLegacyPalette) {
    const int32_t palette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x0000c0, 0x800080,
                                 0x004080, 0xc0c0c0, 0x808080, 0xff0000, 0x00ff00, 0xffff00,
                                 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};
    struct {
        int16_t number;
        int32_t color;
    } cases[20];
    for (int16_t i = 0; i < 16; ++i)
        cases[i] = {i, palette[i]};
    // Numbers outside the palette read as black.
    cases[16] = {16, 0};
    cases[17] = {-1, 0};
    cases[18] = {255, 0};
    cases[19] = {-32768, 0};

    LegacyBuilder lb;
    size_t s = lb.segment("L", LEGACY_KIND_LAYER);
    // Each number is set both as line colour and as fill colour, followed by one point. The cursor
    // thus stops once per case, and the reading loop below must go through the cases in this same
    // order.
    for (const auto& c : cases)
        lb.add(s, {lattr16(24, c.number), lfill(1, c.number), lpoint(1, 1)});
    LegacyFile* f = load(lb.build());
    ASSERT_NE(f, nullptr);
    LegacySegment* seg = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    LegacyRewind(seg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
        EXPECT_EQ(LegacyGetColor(seg), c.color);
        int32_t fill_color = -2;
        LegacyGetFill(seg, &fill_color);
        EXPECT_EQ(fill_color, c.color);
    }
}

// ---------------------------------------------------------------------------------------------
// Placement transform

TEST(LegacyDecodeTransform, RotationTurnsTheMatrixExactlyAtRightAngles) {
    const struct {
        int16_t angle;
        double m11, m12, m21, m22;
        int16_t total;
    } cases[] = {
        {90, 0, 1, -1, 0, 90},   {450, 0, 1, -1, 0, 90},  {180, -1, 0, 0, -1, 180},
        {270, 0, -1, 1, 0, 270}, {-90, 0, -1, 1, 0, 270}, {360, 1, 0, 0, 1, 0},
        {0, 1, 0, 0, 1, 0},      {-720, 1, 0, 0, 1, 0},
    };
    // The elements are compared exactly, which a plain cosine would fail: cos of 90 degrees in
    // floating point is about 6e-17 and not 0. The total angle is brought into 0 to 359, so 450
    // becomes 90, -90 becomes 270 and -720 becomes 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        LegacyTransform t;
        t.tx = 9; // Init must reset everything
        LegacyTransformInit(&t);
        LegacyTransformRotate(&t, c.angle);
        EXPECT_EQ(t.m11, c.m11);
        EXPECT_EQ(t.m12, c.m12);
        EXPECT_EQ(t.m21, c.m21);
        EXPECT_EQ(t.m22, c.m22);
        EXPECT_EQ(t.tx, 0.0);
        EXPECT_EQ(t.ty, 0.0);
        EXPECT_EQ(t.angle, c.total);
    }

    LegacyTransform t;
    LegacyTransformInit(&t);
    LegacyTransformRotate(&t, 30);
    EXPECT_NEAR(t.m11, std::sqrt(3.0) / 2, 1e-9);
    EXPECT_NEAR(t.m12, 0.5, 1e-9);
    EXPECT_NEAR(t.m21, -0.5, 1e-9);
    EXPECT_NEAR(t.m22, std::sqrt(3.0) / 2, 1e-9);
    // 30 + 60 gives the matrix of 90 degrees, but it is built up from inexact sines and cosines,
    // so its elements are compared with a tolerance. The total angle is a whole number and is
    // exact.
    LegacyTransformRotate(&t, 60); // rotations add up
    EXPECT_NEAR(t.m11, 0.0, 1e-9);
    EXPECT_NEAR(t.m12, 1.0, 1e-9);
    EXPECT_EQ(t.angle, 90);
}

TEST(LegacyDecodeTransform, TranslateGoesThroughTheMatrixAndApplyLimitsAndRounds) {
    LegacyTransform t;
    LegacyTransformInit(&t);
    LegacyTransformRotate(&t, 90);
    // The offset is multiplied by the matrix as it stands, so rotating first matters: tx = 0·10 +
    // 1·20 = 20 and ty = -1·10 + 0·20 = -10. Translating before the rotation would not send the
    // offset through the turned matrix.
    LegacyTransformTranslate(&t, 10, 20); // in the rotated frame: tx 20, ty -10
    int16_t x = 0, y = 0;
    LegacyTransformApply(&t, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, -10);
    // Apply writes its result over the input, so the point has to be set anew before each call.
    // Here x = 0·3 + 1·4 + 20 = 24 and y = -1·3 + 0·4 - 10 = -13.
    x = 3, y = 4;
    LegacyTransformApply(&t, &x, &y);
    EXPECT_EQ(x, 24);
    EXPECT_EQ(y, -13);

    // Results beyond 16 bits are limited to -32767..32767.
    LegacyTransformInit(&t);
    LegacyTransformTranslate(&t, 30000, -30000);
    // The sums are 60000 and -60000. The lower limit is -32767, so -32768 does not come out of the
    // limiting.
    x = 30000, y = -30000;
    LegacyTransformApply(&t, &x, &y);
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, -32767);

    // Halves go down: 1.5 -> 1, -0.5 -> -1.
    LegacyTransformInit(&t);
    LegacyTransformTranslate(&t, 1.5, -0.5);
    x = 0, y = 0;
    LegacyTransformApply(&t, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, -1);

    // While the total angle is 0 the cross terms are left out.
    LegacyTransformInit(&t);
    // Set by hand while the angle stays 0, a state that rotating does not produce. If the cross
    // terms were used, x would be 5 + 2·7 = 19 and y would be 3·5 + 7 = 22.
    t.m12 = 2;
    t.m21 = 3;
    x = 5, y = 7;
    LegacyTransformApply(&t, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
}

TEST(LegacyDecodeRound, NearestWithHalvesDown) {
    const struct {
        double v;
        int32_t r;
    } cases[] = {
        {2.5, 2},
        {-2.5, -3},
        {3.5, 3},
        {3.6, 4},
        {-3.6, -4},
        {2.4, 2},
        {-2.4, -2},
        {0.0, 0},
        {-0.5, -1},
        {0.49, 0},
        {7.0, 7},
        {-7.0, -7},
        {1e12, std::numeric_limits<int32_t>::max()},
        {-1e12, std::numeric_limits<int32_t>::min()},
        {std::nan(""), 0},
    };
    // The results agree with ceil(v - 0.5): 2.5 gives 2, -2.5 gives -3 and 3.6 gives 4. Values
    // beyond 32 bits stop at the limits and NaN gives 0; these need their own handling, because
    // converting such a double straight to an integer is undefined in C++.
    for (const auto& c : cases)
        EXPECT_EQ(LegacyRound(c.v), c.r) << c.v;
}

} // namespace
