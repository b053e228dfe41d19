// Tests of legacy measuring: the box of every measured record kind with its rule, segment
// extents with their walk and origin, instances with their symbols (missing, cyclic, deep),
// drawing extents, turning a box, and the property lookup with the page limits.
#include "legacy/legacy_extents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "legacy/legacy_decode.h"
#include "tests/support/damaged_drawings.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// left, top, right, bottom
using Sides = std::array<int, 4>;

constexpr Sides kEmpty = {32767, 32767, -32767, -32767};

Sides sides(const LegacyBox& b) { return {b.left, b.top, b.right, b.bottom}; }
Sides extents(const LegacySegment* seg) {
    return {seg->extents[0], seg->extents[1], seg->extents[2], seg->extents[3]};
}
std::array<int, 2> origin(const LegacySegment* seg) { return {seg->origin_x, seg->origin_y}; }

// Every test starts with DF_Error at 0; measuring and property lookups never show a message.
class LegacyExtents : public ::testing::Test {
  protected:
    void SetUp() override { DF_Error = 0; }
    void TearDown() override {
        for (LegacyFile* f : files_)
            LegacyClose(f);
        EXPECT_TRUE(log.lines().empty());
    }

    LegacyFile* load(LegacyBuilder& lb) {
        std::string path = tmp.file("d" + std::to_string(files_.size()) + ".drw");
        write_bytes(path, lb.build());
        LegacyFile* f = LegacyLoad(path.c_str());
        if (f) files_.push_back(f);
        return f;
    }

    // A drawing whose layer "L" holds `recs`.
    LegacySegment* layer_with(const std::vector<LRec>& recs) {
        LegacyBuilder lb;
        size_t l = lb.segment("L", LEGACY_KIND_LAYER);
        for (const LRec& r : recs)
            lb.add(l, r);
        LegacyFile* f = load(lb);
        return f ? LegacyFindSegment(f, "L", LEGACY_KIND_LAYER) : nullptr;
    }

    // The rectangle of the first primitive of `seg`, reached from a rewind (so the attribute
    // records before it are in the attribute state); the result of LegacyRecordExtents in `rc`.
    static Sides first_record_box(LegacySegment* seg, int& rc) {
        LegacyRewind(seg);
        LegacyNextRecord(seg);
        LegacyBox box{1, 2, 3, 4};
        rc = LegacyRecordExtents(seg, LegacyCurrentRecord(seg), &box);
        return sides(box);
    }

    TempDir tmp;
    MessageLog log;
    std::vector<LegacyFile*> files_;
};

// ---------------------------------------------------------------------------------------------
// Record boxes by kind

struct RecordCase {
    const char* what;
    std::vector<LRec> recs; // attribute records, then the one primitive measured
    Sides want;
};

const RecordCase kRecordCases[] = {
    {"point", {lpoint(7, 9)}, {7, 9, 7, 9}},
    {"line widened by its weight", {lattr16(26, 2), lline(10, 10, 20, 30)}, {8, 8, 22, 32}},
    {"line put in order", {lline(20, 30, 10, 10)}, {10, 10, 20, 30}},
    // Only the text rule limits its sums; everything else is kept in 16 bits.
    {"line sums wrap in 16 bits",
     {lattr16(26, 10), lline(32760, 0, 32765, 5)},
     {32750, -10, -32761, 15}},
    {"box 6 as stored", {lbox(6, 30, 40, 10, 20)}, {30, 40, 10, 20}},
    {"box 7 as stored", {lbox(7, 1, 2, 3, 4)}, {1, 2, 3, 4}},
    {"box 9 as stored", {lbox(9, 5, -6, -7, 8)}, {5, -6, -7, 8}},
    {"circle", {lcircle(100, 100, 30)}, {70, 70, 130, 130}},
    // End points of the quarter pieces, products truncated: cos 45 * 50 = 35.36 gives 35.
    {"arc 0 to 90", {larc(100, 100, 50, 0, 90)}, {100, 50, 150, 100}},
    {"arc 45 to 135", {larc(100, 100, 50, 45, 135)}, {65, 50, 135, 65}},
    // 300 to 30 runs 300..360 and 360..390: points at 300 (125, 143), 360 (150, 100) and
    // 390 (143, 75). Measured from -60 instead, the 300 end would be lost.
    {"arc across 0", {larc(100, 100, 50, 300, 30)}, {125, 75, 150, 143}},
    // -90 to 0 is shifted to 270..360: (100, 150) and (150, 100).
    {"arc with a negative start", {larc(100, 100, 50, -90, 0)}, {100, 100, 150, 150}},
    {"arc of no length", {larc(100, 100, 50, 10, 10)}, kEmpty},
    {"quad", {lquad({10, 50, 40, 5, 35, 60, 0, 30}, 0)}, {0, 5, 40, 60}},
    // Default character width 8 and height 13.
    {"text", {ltext(10, 100, "HELLO")}, {10, 87, 50, 100}},
    {"text at 270", {lattr16(35, 270), ltext(10, 100, "HELLO")}, {10, 100, 23, 140}},
    {"text with its size attributes",
     {lattr16(22, 20), lattr16(23, 10), ltext(5, 50, "AB")},
     {5, 30, 25, 50}},
    {"text right limited", {ltext(32740, 100, "HELLO")}, {32740, 87, 32767, 100}},
    {"text at 270 bottom limited",
     {lattr16(35, 270), ltext(10, 32740, "HELLO")},
     {10, 32740, 23, 32767}},
    // Kind 36: type, x1, y1, x2, y2, dx, dy, p16, width, p20; h = width / 2.
    {"kind 36 type 2", {lkind36(2, 100, 50, 100, 80, 20, 0, 0, 10, 0)}, {100, 50, 125, 80}},
    {"kind 36 type 2 leftward", {lkind36(2, 100, 50, 100, 80, -20, 0, 0, 10, 0)},
     {75, 50, 100, 80}},
    {"kind 36 type 3 negative offsets", {lkind36(3, 10, 20, 40, 60, -5, 7, 0, 0, 0)},
     {5, 20, 40, 67}},
    {"kind 36 type 3 positive offsets", {lkind36(3, 10, 20, 40, 60, 5, -7, 0, 0, 0)},
     {10, 13, 45, 60}},
    {"kind 36 other type, odd width", {lkind36(1, 10, 20, 40, 20, 0, 30, 0, 9, 0)},
     {10, 20, 40, 54}},
    // -9 / 2 is -4 (toward zero): bottom = max(20 + 30 - 4, 20) = 46, where floor gives 45.
    {"kind 36 negative width", {lkind36(1, 10, 20, 40, 20, 0, 30, 0, -9, 0)},
     {10, 20, 40, 46}},
};

TEST_F(LegacyExtents, RecordBoxByKind) {
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.what);
        LegacySegment* seg = layer_with(c.recs);
        ASSERT_NE(seg, nullptr);
        int rc = -1;
        Sides got = first_record_box(seg, rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(LegacyExtents, RecordsWithoutABoxLeaveItAlone) {
    const std::vector<LRec> unmeasured = {
        lraw(11, std::vector<uint8_t>(12)), lproperty("a", "1"), lraw(34, {0, 0, 0, 0}),
        lraw(37, std::vector<uint8_t>(20)), lraw(41, {5, 0})};
    for (const LRec& r : unmeasured) {
        SCOPED_TRACE(r.kind());
        LegacySegment* seg = layer_with({r});
        ASSERT_NE(seg, nullptr);
        int rc = -1;
        EXPECT_EQ(first_record_box(seg, rc), (Sides{1, 2, 3, 4}));
        EXPECT_EQ(rc, 0);
    }

    // A record cut short of its fields, no record at all, no box: nothing is read or written.
    LegacySegment* seg = layer_with({lline(10, 10, 20, 30)});
    ASSERT_NE(seg, nullptr);
    LegacyRewind(seg);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_LINE);
    LegacyBox box{1, 2, 3, 4};
    EXPECT_EQ(LegacyRecordExtents(seg, LegacyCurrentRecord(seg).first(8), &box), 0);
    EXPECT_EQ(LegacyRecordExtents(seg, {}, &box), 0);
    EXPECT_EQ(sides(box), (Sides{1, 2, 3, 4}));
    EXPECT_EQ(LegacyRecordExtents(seg, LegacyCurrentRecord(seg), nullptr), 0);
    EXPECT_EQ(LegacyRecordExtents(nullptr, LegacyCurrentRecord(seg), &box), 0);
}

// ---------------------------------------------------------------------------------------------
// Segment extents

struct SegmentCase {
    const char* what;
    std::vector<LRec> recs;
    Sides want;
    std::array<int, 2> origin;
};

const SegmentCase kSegmentCases[] = {
    {"widened by every record, those without a box passed over",
     {lattr16(26, 2), lline(10, 10, 20, 30), lraw(11, std::vector<uint8_t>(12)),
      lcircle(100, 100, 30)},
     {8, 8, 130, 130},
     {69, 69}},
    // (-15 + 0) / 2 and (-3 + 0) / 2 truncate toward zero.
    {"origin truncated toward zero", {lpoint(-15, -3), lpoint(0, 0)}, {-15, -3, 0, 0}, {-7, -1}},
    {"hidden records left out", {lpoint(5, 5), lpoint(500, 500).hidden()}, {5, 5, 5, 5}, {5, 5}},
    {"only hidden records", {lpoint(5, 5).hidden(), lcircle(100, 100, 30).hidden()}, kEmpty,
     {0, 0}},
    {"no records", {}, kEmpty, {0, 0}},
};

TEST_F(LegacyExtents, SegmentExtentsAndOrigin) {
    for (const SegmentCase& c : kSegmentCases) {
        SCOPED_TRACE(c.what);
        LegacySegment* seg = layer_with(c.recs);
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(LegacySegmentExtents(seg), 1);
        EXPECT_EQ(extents(seg), c.want);
        EXPECT_EQ(origin(seg), c.origin);
        EXPECT_FALSE(seg->extents_pending);
    }
    EXPECT_EQ(LegacySegmentExtents(nullptr), 0);
}

// The measuring walk starts from a rewind and gives the caller's walk back as it was.
TEST_F(LegacyExtents, MeasuringKeepsTheCallersWalk) {
    LegacySegment* seg = layer_with({
        lline(0, 0, 10, 10),         // measured with the default weight 0
        lattr16(26, 5),              //
        lattr_text(33, "layer note"), //
        lline(100, 100, 110, 110),   // the caller stands here
        lattr16(24, 3),              //
        lpoint(1, 1),                //
        lattr16(22, 40),             // after the last primitive: only in the end state
    });
    ASSERT_NE(seg, nullptr);
    LegacyRewind(seg);
    LegacyNextRecord(seg);
    ASSERT_EQ(LegacyNextRecord(seg), LEGACY_REC_LINE);
    const uint32_t cursor = seg->cursor;
    const int32_t record = seg->record_number;

    EXPECT_EQ(LegacySegmentExtents(seg), 1);
    EXPECT_EQ(extents(seg), (Sides{0, 0, 115, 115}));
    EXPECT_EQ(origin(seg), (std::array<int, 2>{57, 57}));

    EXPECT_EQ(seg->cursor, cursor);
    EXPECT_EQ(seg->record_number, record);
    EXPECT_EQ(LegacyGetLineWeight(seg), 5);
    EXPECT_EQ(seg->attrs.attr33, "layer note");
    EXPECT_EQ(seg->attrs.color, 0);
    EXPECT_EQ(seg->end_attrs.line_weight, 5);
    EXPECT_EQ(seg->end_attrs.color, 3);
    EXPECT_EQ(seg->end_attrs.text_height, 40);

    // The walk goes on from where it stood.
    EXPECT_EQ(LegacyNextRecord(seg), LEGACY_REC_POINT);
    EXPECT_EQ(LegacyGetColor(seg), 0x808000);
    EXPECT_EQ(LegacyNextRecord(seg), LEGACY_REC_END);
}

TEST_F(LegacyExtents, ExtentsAreMeasuredOnceAndTheOriginEveryTime) {
    LegacySegment* seg = layer_with({lpoint(4, 6)});
    ASSERT_NE(seg, nullptr);
    ASSERT_TRUE(seg->extents_pending);
    LegacySegmentExtents(seg);
    ASSERT_EQ(extents(seg), (Sides{4, 6, 4, 6}));

    seg->extents[0] = 0, seg->extents[1] = 0, seg->extents[2] = 10, seg->extents[3] = 20;
    EXPECT_EQ(LegacySegmentExtents(seg), 1);
    EXPECT_EQ(extents(seg), (Sides{0, 0, 10, 20}));
    EXPECT_EQ(origin(seg), (std::array<int, 2>{5, 10}));
}

// ---------------------------------------------------------------------------------------------
// Instances

struct InstanceCase {
    int16_t angle;
    Sides want;
};

// The symbol's extents 10, 20, 30, 40 placed at (100, 200); the translation point is always
// inside. Turned by 90 in single precision the box is 19, -30, 40, -10 (see TurningABox).
const InstanceCase kInstanceCases[] = {
    {0, {100, 200, 130, 240}},   {360, {100, 200, 130, 240}}, {90, {100, 170, 140, 200}},
    {450, {100, 170, 140, 200}}, {180, {70, 160, 100, 200}},
};

TEST_F(LegacyExtents, InstanceTakesItsSymbolTurnedAndPlaced) {
    for (const InstanceCase& c : kInstanceCases) {
        SCOPED_TRACE(c.angle);
        LegacyBuilder lb;
        lb.add(lb.segment("S", LEGACY_KIND_SYMBOL), lbox(6, 10, 20, 30, 40));
        lb.add(lb.segment("L", LEGACY_KIND_LAYER), linstance(100, 200, c.angle, "S"));
        LegacyFile* f = load(lb);
        ASSERT_NE(f, nullptr);
        LegacySegment* layer = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
        int rc = -1;
        EXPECT_EQ(first_record_box(layer, rc), c.want);
        EXPECT_EQ(rc, 1);

        // The symbol was measured on the way.
        LegacySegment* sym = LegacyFindSegment(f, "S", LEGACY_KIND_SYMBOL);
        EXPECT_FALSE(sym->extents_pending);
        EXPECT_EQ(origin(sym), (std::array<int, 2>{20, 30}));
    }
}

TEST_F(LegacyExtents, TurnedInstanceOfAnEmptySymbolIsItsPlacementPoint) {
    for (int angle : {0, 90, 45}) {
        SCOPED_TRACE(angle);
        LegacyBuilder lb;
        lb.add(lb.segment("S", LEGACY_KIND_SYMBOL), lpoint(1, 1).hidden()); // nothing measured
        lb.add(lb.segment("L", LEGACY_KIND_LAYER), linstance(100, 200, angle, "S"));
        LegacyFile* f = load(lb);
        ASSERT_NE(f, nullptr);
        int rc = -1;
        EXPECT_EQ(first_record_box(LegacyFindSegment(f, "L", LEGACY_KIND_LAYER), rc),
                  (Sides{100, 200, 100, 200}));
        EXPECT_EQ(rc, 1);
    }
}

TEST_F(LegacyExtents, InstanceOfNoSymbolContributesNothing) {
    LegacyBuilder lb;
    lb.add(lb.segment("L", LEGACY_KIND_LAYER),
           {lpoint(5, 5), linstance(300, 300, 0, "NOPE"), linstance(400, 400, 0, "L2")});
    lb.add(lb.segment("L2", LEGACY_KIND_LAYER), lpoint(900, 900)); // a layer, not a symbol
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);
    LegacySegment* layer = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    EXPECT_EQ(LegacySegmentExtents(layer), 1);
    EXPECT_EQ(extents(layer), (Sides{5, 5, 5, 5}));

    LegacyRewind(layer);
    LegacyNextRecord(layer);
    ASSERT_EQ(LegacyNextRecord(layer), LEGACY_REC_INSTANCE);
    LegacyBox box{1, 2, 3, 4};
    EXPECT_EQ(LegacyRecordExtents(layer, LegacyCurrentRecord(layer), &box), 0);
    EXPECT_EQ(sides(box), (Sides{1, 2, 3, 4}));
}

// Hostile: symbols that place themselves, directly or through another. Measuring ends; the
// instance that closes the cycle contributes nothing.
TEST_F(LegacyExtents, SelfPlacingSymbolsEnd) {
    LegacyBuilder lb;
    lb.add(lb.segment("SELF", LEGACY_KIND_SYMBOL), {lpoint(5, 5), linstance(50, 50, 0, "SELF")});
    lb.add(lb.segment("A", LEGACY_KIND_SYMBOL), {lpoint(1, 2), linstance(100, 100, 0, "B")});
    lb.add(lb.segment("B", LEGACY_KIND_SYMBOL), {lpoint(3, 4), linstance(200, 200, 0, "A")});
    lb.add(lb.segment("L", LEGACY_KIND_LAYER), linstance(0, 0, 0, "A"));
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);

    LegacySegment* self = LegacyFindSegment(f, "SELF", LEGACY_KIND_SYMBOL);
    EXPECT_EQ(LegacySegmentExtents(self), 1);
    EXPECT_EQ(extents(self), (Sides{5, 5, 5, 5}));

    // L measures A, A measures B, and B's instance of A closes the cycle. A then holds its
    // point and B placed at (100, 100): 1, 2, 103, 104; L holds A placed at (0, 0).
    LegacySegment* layer = LegacyFindSegment(f, "L", LEGACY_KIND_LAYER);
    EXPECT_EQ(LegacySegmentExtents(layer), 1);
    EXPECT_EQ(extents(layer), (Sides{0, 0, 103, 104}));
    EXPECT_EQ(extents(LegacyFindSegment(f, "A", LEGACY_KIND_SYMBOL)), (Sides{1, 2, 103, 104}));
    EXPECT_EQ(extents(LegacyFindSegment(f, "B", LEGACY_KIND_SYMBOL)), (Sides{3, 4, 3, 4}));
}

// Symbols placing themselves are damage the load finds: one problem for each knot of symbols
// that place each other (however many instances close it), named after its first symbol in the
// directory, hidden instances and chains too deep to measure included. Measuring afterwards,
// in any order, finds nothing more.
TEST_F(LegacyExtents, SymbolsPlacingThemselvesAreDamageCountedOncePerKnot) {
    // Each symbol holds a point and places the symbols listed after its name; the layer "L"
    // places the first symbol.
    using Symbols = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Knot {
        const char* what;
        Symbols symbols;
        uint64_t problems;
        const char* first;
        bool hidden = false; // every instance hidden
    };
    Symbols long_ring;
    const int ring = static_cast<int>(LEGACY_MAX_SYMBOL_DEPTH) + 6;
    for (int i = 0; i < ring; ++i)
        long_ring.push_back({"R" + std::to_string(i), {"R" + std::to_string((i + 1) % ring)}});
    const Knot knots[] = {
        {"S places S", {{"S", {"S"}}}, 1, "symbol placing itself in segment S"},
        {"S places S twice", {{"S", {"S", "S"}}}, 1, "symbol placing itself in segment S"},
        {"A places B places A", {{"A", {"B"}}, {"B", {"A"}}}, 1,
         "symbol placing itself in segment A"},
        {"listed B first", {{"B", {"A"}}, {"A", {"B"}}}, 1, "symbol placing itself in segment B"},
        {"A and B, B and C place each other: one knot",
         {{"C", {"B"}}, {"A", {"B"}}, {"B", {"A", "C"}}}, 1, "symbol placing itself in segment C"},
        {"two knots", {{"T", {"A"}}, {"A", {"B"}}, {"B", {"A", "S"}}, {"S", {"S"}}}, 2,
         "symbol placing itself in segment A"},
        {"hidden instances", {{"A", {"B"}}, {"B", {"A"}}}, 1, "symbol placing itself in segment A",
         true},
        {"ring longer than the measuring depth", long_ring, 1,
         "symbol placing itself in segment R0"},
        {"symbols placing others, twice, and a missing one",
         {{"A", {"B", "C", "B"}}, {"B", {"C", "NOPE"}}, {"C", {}}}, 0, ""},
        {"a symbol placing the layer's name", {{"A", {"L"}}}, 0, ""},
    };
    for (const Knot& k : knots) {
        SCOPED_TRACE(k.what);
        LegacyBuilder lb;
        lb.add(lb.segment("L", LEGACY_KIND_LAYER), linstance(0, 0, 0, k.symbols.front().first));
        for (const auto& [name, places] : k.symbols) {
            size_t s = lb.segment(name, LEGACY_KIND_SYMBOL);
            lb.add(s, lpoint(1, 1));
            for (const std::string& placed : places)
                lb.add(s, linstance(9, 9, 0, placed).hidden(k.hidden));
        }
        // Measured from the first symbol on and from the last one back, and through the layer.
        for (int order = 0; order < 3; ++order) {
            LegacyFile* f = load(lb);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(LegacyDamageCount(f), k.problems);
            std::vector<LegacySegment*> symbols;
            for (LegacySegment* s = LegacyNextSegment(f, nullptr, LEGACY_KIND_SYMBOL); s;
                 s = LegacyNextSegment(f, s, LEGACY_KIND_SYMBOL))
                symbols.push_back(s);
            if (order == 1) std::reverse(symbols.begin(), symbols.end());
            if (order == 2) symbols = {LegacyFindSegment(f, "L", LEGACY_KIND_LAYER)};
            for (LegacySegment* s : symbols) EXPECT_EQ(LegacySegmentExtents(s), 1);
            EXPECT_EQ(LegacyDamageCount(f), k.problems) << "order " << order;
            EXPECT_STREQ(LegacyFirstDamage(f), k.first) << "order " << order;
        }
    }
}

// Hostile: a chain of symbols deeper than the measuring depth. Symbol i holds the point (i, i)
// and places symbol i + 1 at (0, 0). Measuring S0 stops one level short of the bound; the
// symbol cut off stays pending and is measured whole when asked for.
TEST_F(LegacyExtents, DeepSymbolChainIsCutAtTheDepthBound) {
    const int n = static_cast<int>(LEGACY_MAX_SYMBOL_DEPTH) + 10;
    LegacyBuilder lb;
    for (int i = 0; i < n; ++i) {
        size_t s = lb.segment("S" + std::to_string(i), LEGACY_KIND_SYMBOL);
        lb.add(s, lpoint(static_cast<int16_t>(i), static_cast<int16_t>(i)));
        if (i + 1 < n) lb.add(s, linstance(0, 0, 0, "S" + std::to_string(i + 1)));
    }
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);
    const int deepest = static_cast<int>(LEGACY_MAX_SYMBOL_DEPTH) - 1;

    EXPECT_EQ(LegacySegmentExtents(LegacyFindSegment(f, "S0", LEGACY_KIND_SYMBOL)), 1);
    EXPECT_EQ(extents(LegacyFindSegment(f, "S0", LEGACY_KIND_SYMBOL)),
              (Sides{0, 0, deepest, deepest}));
    LegacySegment* cut = LegacyFindSegment(f, ("S" + std::to_string(deepest + 1)).c_str(),
                                           LEGACY_KIND_SYMBOL);
    EXPECT_TRUE(cut->extents_pending);
    EXPECT_EQ(LegacySegmentExtents(cut), 1);
    EXPECT_EQ(extents(cut), (Sides{0, 0, n - 1, n - 1}));
}

// ---------------------------------------------------------------------------------------------
// Drawing extents and turning

TEST_F(LegacyExtents, DrawingExtentsWidenByEveryLayer) {
    LegacyBuilder lb;
    lb.add(lb.segment("A", LEGACY_KIND_LAYER), lline(-10, 5, 100, 100));
    lb.add(lb.segment("S", LEGACY_KIND_SYMBOL), lpoint(-500, -500)); // not placed: not counted
    lb.add(lb.segment("B", LEGACY_KIND_LAYER), lcircle(700, 500, 100));
    lb.property("$units", "1");
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);

    // Parameters in the order top, left, right, bottom.
    int16_t top = 3, left = 7, right = 720, bottom = 540;
    EXPECT_EQ(LegacyDrawingExtents(f, &top, &left, &right, &bottom), 1);
    EXPECT_EQ((Sides{left, top, right, bottom}), (Sides{-10, 3, 800, 600}));
    EXPECT_EQ(origin(LegacyFindSegment(f, "B", LEGACY_KIND_LAYER)),
              (std::array<int, 2>{700, 500}));
    EXPECT_TRUE(LegacyFindSegment(f, "S", LEGACY_KIND_SYMBOL)->extents_pending);

    EXPECT_EQ(LegacyDrawingExtents(nullptr, &top, &left, &right, &bottom), 0);
    EXPECT_EQ(DF_Error, DF_ERR_BAD_HANDLE);
    EXPECT_EQ((Sides{left, top, right, bottom}), (Sides{-10, 3, 800, 600}));
}

struct TurnCase {
    int angle;
    Sides want;
};

// The box 10, 20, 30, 40 turned about 0, 0. In single precision the turn by 90 has
// c = -4.37e-8 and s = 1: the corner (10, 40) goes to 40 - 4.4e-7, which rounds to 40.0f
// (double would keep 39.99999956 and truncate to 39), while (30, 20) goes to 20 - 1.3e-6,
// which rounds to 19.999998f and truncates to 19. The turns by 180 and -90 lose a unit the
// same way on one side each.
const TurnCase kTurnCases[] = {
    {0, {10, 20, 30, 40}},        {65536, {10, 20, 30, 40}},     {90, {19, -30, 40, -10}},
    {180, {-30, -40, -10, -19}}, {-90, {-40, 9, -20, 30}},
};

TEST_F(LegacyExtents, TurningABox) {
    for (const TurnCase& c : kTurnCases) {
        SCOPED_TRACE(c.angle);
        LegacyBox box{10, 20, 30, 40};
        LegacyRotateBox(&box, c.angle);
        EXPECT_EQ(sides(box), c.want);
    }
    LegacyRotateBox(nullptr, 90); // skipped
}

// ---------------------------------------------------------------------------------------------
// Properties and limits

TEST_F(LegacyExtents, LimitsFromTheLimitsProperties) {
    LegacyBuilder lb;
    lb.property("$background", "255");
    lb.property("$limits.left", "0");
    lb.property("$limits.top", "540");
    lb.property("$limits.right", "720");
    lb.property("$limits.bottom", "0");
    lb.property("$units", "2");
    lb.property("$frame.top", "50");
    lb.property("$frame.bottom", "10");
    lb.property("$frame.left", "5");
    lb.property("$frame.right", "1");
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);

    int16_t left = -1, top = -1, right = -1, bottom = -1;
    EXPECT_EQ(LegacyGetLimits(f, &left, &top, &right, &bottom), 1);
    EXPECT_EQ((Sides{left, top, right, bottom}), (Sides{0, 0, 720, 540}));

    // Top and bottom are put in order, left and right are not.
    LegacyBox frame;
    EXPECT_EQ(LegacyGetRectProperty(f, "$frame", &frame), 1);
    EXPECT_EQ(sides(frame), (Sides{5, 10, 1, 50}));
}

TEST_F(LegacyExtents, AbsentPropertiesReadAsZero) {
    LegacyBuilder lb;
    lb.property("$background", "255");
    LegacyFile* with_attributes = load(lb);
    LegacyBuilder lb2;
    lb2.add(lb2.segment("L", LEGACY_KIND_LAYER), lpoint(1, 1));
    LegacyFile* without = load(lb2);
    ASSERT_NE(with_attributes, nullptr);
    ASSERT_NE(without, nullptr);

    for (LegacyFile* f : {with_attributes, without}) {
        SCOPED_TRACE(f == without ? "no attributes segment" : "no such property");
        DF_Error = 7;
        int16_t left = -1, top = -1, right = -1, bottom = -1;
        EXPECT_EQ(LegacyGetLimits(f, &left, &top, &right, &bottom), 1);
        EXPECT_EQ((Sides{left, top, right, bottom}), (Sides{0, 0, 0, 0}));
        if (f == with_attributes) {
            EXPECT_EQ(DF_Error, 7); // put back after each absent key
        }
    }

    // The lookup itself: an absent key empties the buffer and sets 18; without an
    // "attributes" segment DF_Error is left alone.
    char buf[16] = "zzz";
    DF_Error = 7;
    EXPECT_EQ(LegacyGetProperty(with_attributes, "$limits.top", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(DF_Error, DF_ERR_NO_PROPERTY);
    std::strcpy(buf, "zzz");
    DF_Error = 7;
    EXPECT_EQ(LegacyGetProperty(without, "$background", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(DF_Error, 7);
}

struct IntCase {
    const char* text;
    int want;
};

// Read as atoi reads, then taken as 16 bits: 70000 - 65536 = 4464, -40000 + 65536 = 25536.
const IntCase kIntCases[] = {
    {"42", 42},     {"-17", -17},  {"  12abc", 12},   {"+8", 8},
    {"70000", 4464}, {"-40000", 25536}, {"abc", 0}, {"", 0},
};

TEST_F(LegacyExtents, IntegerPropertyValues) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(c.text);
        LegacyBuilder lb;
        lb.property("$value", c.text);
        LegacyFile* f = load(lb);
        ASSERT_NE(f, nullptr);
        DF_Error = 7;
        EXPECT_EQ(LegacyGetIntProperty(f, "$value"), c.want);
        EXPECT_EQ(DF_Error, DF_ERR_NONE); // cleared for the lookup, which found the key
    }
}

TEST_F(LegacyExtents, PropertyValueIsCutToTheBuffer) {
    LegacyBuilder lb;
    lb.property("$name", "12345");
    LegacyFile* f = load(lb);
    ASSERT_NE(f, nullptr);
    char buf[4] = "zz";
    DF_Error = 7;
    EXPECT_EQ(LegacyGetProperty(f, "$name", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(DF_Error, 7);
}

// The lookup walks the names in stream order and stops at the first one not smaller than the
// key, comparing bytes as unsigned values.
TEST_F(LegacyExtents, LookupStopsAtTheFirstNameNotSmallerThanTheKey) {
    struct Lookup {
        const char* key;
        const char* want; // null: not found
    };
    struct OrderCase {
        const char* what;
        std::vector<LRec> stream; // the "attributes" stream as written
        std::vector<Lookup> lookups;
    };
    const OrderCase cases[] = {
        {"unsorted names hide a property behind a larger one",
         {lproperty("b", "2"), lproperty("a", "1")},
         {{"a", nullptr}, {"b", "2"}}},
        {"other records are passed over",
         {lproperty("a", "1"), lpoint(1, 1), lattr16(24, 3), lproperty("c", "3")},
         {{"c", "3"}, {"b", nullptr}, {"d", nullptr}}},
        {"bytes above 0x7f sort after ASCII",
         {lproperty("z", "1"), lproperty("\xC4x", "2")},
         {{"\xC4x", "2"}, {"z", "1"}}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyBuilder lb;
        size_t attrs = lb.attributes();
        for (const LRec& r : c.stream)
            lb.add(attrs, r);
        LegacyFile* f = load(lb);
        ASSERT_NE(f, nullptr);
        for (const Lookup& l : c.lookups) {
            SCOPED_TRACE(l.key);
            char buf[16] = "zzz";
            DF_Error = 7;
            LegacyGetProperty(f, l.key, buf, sizeof buf);
            EXPECT_STREQ(buf, l.want ? l.want : "");
            EXPECT_EQ(DF_Error, l.want ? 7 : DF_ERR_NO_PROPERTY);
        }
    }
}

// The load measures every stream as it reads it; the extents it gives must be those of the
// walks that measure a segment on their own, for drawings of every kind of record, attribute,
// hidden record and nested, turned instance.
TEST_F(LegacyExtents, WhatTheLoadMeasuredEqualsTheMeasuringWalks) {
    int premeasured = 0;
    for (int number = 0; number < 60; ++number) {
        std::string path = tmp.file("g" + std::to_string(number) + ".drw");
        write_bytes(path, golden_case(number));
        LegacyFile* read = LegacyLoad(path.c_str());
        LegacyFile* walked = LegacyLoad(path.c_str());
        ASSERT_NE(read, nullptr);
        ASSERT_NE(walked, nullptr);
        files_.push_back(read);
        files_.push_back(walked);
        for (LegacySegment* seg = walked->first_segment; seg; seg = seg->next) {
            seg->premeasured = false;
            seg->instance_offsets.clear();
        }
        LegacySegment* a = read->first_segment;
        LegacySegment* b = walked->first_segment;
        for (; a && b; a = a->next, b = b->next) {
            premeasured += a->premeasured ? 1 : 0;
            ASSERT_EQ(LegacySegmentExtents(a), 1);
            ASSERT_EQ(LegacySegmentExtents(b), 1);
            EXPECT_EQ(extents(a), extents(b)) << "case " << number << " segment " << a->name;
            EXPECT_EQ(origin(a), origin(b)) << "case " << number << " segment " << a->name;
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
    }
    EXPECT_GT(premeasured, 100);
}

// A drawing with damage anywhere is measured by walks only.
TEST_F(LegacyExtents, DamageLeavesTheMeasuringToTheWalks) {
    std::string path = tmp.file("outside.drw");
    write_bytes(path, link_from_middle([](uint32_t) { return 0x7fffff00u; }));
    LegacyFile* f = LegacyLoad(path.c_str());
    log.clear();
    ASSERT_NE(f, nullptr);
    files_.push_back(f);
    ASSERT_GT(LegacyDamageCount(f), 0u);
    for (LegacySegment* seg = f->first_segment; seg; seg = seg->next) {
        EXPECT_FALSE(seg->premeasured) << seg->name;
        EXPECT_TRUE(seg->instance_offsets.empty()) << seg->name;
    }
}

} // namespace
