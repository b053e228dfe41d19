// Tests of record extents: plain boxes by kind, placed symbol segments, the stored box of
// instance records, rotation and scale setters, and turning records and the symbols they place.
// Expected values are worked out by hand from the rules.
//
// Turning about a real centre (iDF_RotatePointAbout) divides by 57.29577951471995, which makes a
// quarter turn 4.5e-11 rad short and a half turn 9e-11 short, and truncates toward zero: an
// exact result that the shortfall approaches from the zero side loses a unit. Such cases are
// marked "(truncated)".
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "df/df_internal.h"
#include "df/extents.h"
#include "platform/endian.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

constexpr DF_Rect EMPTY{16777215, 16777215, -2147483647, -2147483647};

std::string str(const DF_Rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

bool same(const DF_Rect& a, const DF_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int32_t fbits(float f) { return std::bit_cast<int32_t>(f); }

// A record of `kind`, `size` bytes, with `words` from word 1 on.
std::vector<uint8_t> rec(int kind, size_t size, const std::vector<int32_t>& words) {
    std::vector<uint8_t> r(size, 0);
    store_u32(r.data(), 0xDDFC0000u | static_cast<uint32_t>(kind));
    for (size_t i = 0; i < words.size() && 4 * (i + 1) < size; ++i)
        store_i32(r.data() + 4 * (i + 1), words[i]);
    return r;
}

size_t rounded(size_t n) { return (n + 3) & ~size_t{3}; }

std::vector<uint8_t> text_rec(int32_t x, int32_t y, int32_t rotation, const std::string& text) {
    auto r = rec(DF_REC_TEXT, rounded(24 + text.size() + 1),
                 {rotation, 0, static_cast<int32_t>(text.size()), x, y});
    std::memcpy(r.data() + 24, text.data(), text.size());
    return r;
}

std::vector<uint8_t> instance_rec(const std::string& name, int32_t x, int32_t y,
                                  int32_t rotation = 0, float sx = 1.0f, float sy = 1.0f,
                                  DF_Rect box = EMPTY) {
    auto r = rec(DF_REC_INSTANCE, rounded(56 + name.size() + 1),
                 {rotation, 0, static_cast<int32_t>(name.size()), 0, x, y, 0, fbits(sx),
                  fbits(sy), box.left, box.top, box.right, box.bottom});
    std::memcpy(r.data() + 56, name.data(), name.size());
    return r;
}

// The words of a record from word 1 on, as many as `n`.
std::vector<int32_t> words_of(std::span<const uint8_t> r, size_t n) {
    std::vector<int32_t> w;
    for (size_t i = 1; i <= n; ++i) w.push_back(load_i32(r.data() + 4 * i));
    return w;
}

// ---------------------------------------------------------------------------------------------
// Plain extents

struct Attrs {
    int32_t weight = 0;
    int32_t style = 0;
    int32_t fill = 0;
    int32_t height = 13;
    int32_t width = 8;
};

DF_GraphicState state_of(const Attrs& a) {
    DF_GraphicState s;
    s.line_weight = a.weight;
    s.line_style = a.style;
    s.fill_style = a.fill;
    s.text_height = a.height;
    s.text_width = a.width;
    return s;
}

TEST(ExtentsPlain, RecordBoxesByKind) {
    const std::string long_text(200, 'a');
    const struct {
        const char* what;
        std::vector<uint8_t> record;
        Attrs attrs;
        int rc;
        DF_Rect want;
    } cases[] = {
        {"point", rec(DF_REC_POINT, 20, {0, 0, 7, -3}), {}, 1, {7, -3, 7, -3}},
        {"line weight 5", rec(DF_REC_LINE, 28, {0, 0, 0, 0, 100, 0}), {.weight = 5}, 1,
         {-2, -2, 102, 2}},
        {"line weight 4", rec(DF_REC_LINE, 28, {0, 0, 0, 0, 100, 0}), {.weight = 4}, 1,
         {-2, -2, 102, 2}},
        // Direction 0: the mark Q = (0, -12); 0 lies in neither open range, so minY moves.
        {"line style 8 level", rec(DF_REC_LINE, 28, {0, 0, 0, 0, 100, 0}), {.style = 8}, 1,
         {0, -12, 100, 0}},
        // Direction 45: Q at 135 degrees, 12 away, is (-8, -8); 45 is in (0, 90), so maxY moves.
        {"line style 8 rising", rec(DF_REC_LINE, 28, {0, 0, 0, 0, 100, -100}), {.style = 8}, 1,
         {-8, -100, 100, 8}},
        // The end turned about the start: (10, 0) by 90 is (0, -10).
        {"line turned", rec(DF_REC_LINE, 28, {90, 0, 0, 0, 10, 0}), {}, 1, {0, -10, 0, 0}},
        {"box6", rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 9, 9}), {}, 1, {0, 0, 9, 9}},
        // Corners about (5, 5): (0, 9) -> (8, 10) (truncated), (9, 9) -> (9, 1),
        // (9, 0) -> (0, 0) (truncated), (0, 0) -> (0, 9) (truncated).
        {"box6 turned 90", rec(DF_REC_BOX6, 28, {90, 0, 0, 0, 9, 9}), {}, 1, {0, 0, 9, 10}},
        {"box7 corners either way", rec(DF_REC_BOX7, 28, {0, 0, 9, 9, 0, 0}), {}, 1,
         {0, 0, 9, 9}},
        {"box9", rec(DF_REC_BOX9, 28, {0, 0, -4, 2, 6, 3}), {}, 1, {-4, 2, 6, 3}},
        {"circle ignores word 1", rec(DF_REC_CIRCLE, 24, {45, 0, 10, 10, 5}), {}, 1,
         {5, 5, 15, 15}},
        {"arc quarter", rec(DF_REC_ARC, 32, {0, 0, 0, 0, 100, 0, 90}), {}, 1, {0, -100, 100, 0}},
        // 350..10 wraps to 350..370: pieces 350..360 and 360..370.
        {"arc wrapping", rec(DF_REC_ARC, 32, {0, 0, 0, 0, 100, 350, 10}), {}, 1,
         {98, -17, 100, 17}},
        {"arc wrapping filled", rec(DF_REC_ARC, 32, {0, 0, 0, 0, 100, 350, 10}), {.fill = 1}, 1,
         {0, -17, 100, 17}},
        // The rotation is added to both angles: 90..180.
        {"arc turned", rec(DF_REC_ARC, 32, {90, 0, 0, 0, 100, 0, 90}), {}, 1,
         {-100, -100, 0, 0}},
        {"arc start = end", rec(DF_REC_ARC, 32, {0, 0, 50, 50, 100, 30, 30}), {}, 1, EMPTY},
        {"arc start = end filled", rec(DF_REC_ARC, 32, {0, 0, 50, 50, 100, 30, 30}),
         {.fill = 2}, 1, {50, 50, 50, 50}},
        {"quad", rec(DF_REC_QUAD, 48, {0, 0, 0, 0, 10, 0, 10, 5, 0, 5, 99}), {}, 1,
         {0, 0, 10, 5}},
        // About ((0 + 10 + 1) / 2, (0 + 0 + 1) / 2) = (5, 0): (0, 0) -> (10, 0), (10, 0) -> (0, 0),
        // (10, 5) -> (0, -5), (0, 5) -> (10, -4) (truncated).
        {"quad turned 180", rec(DF_REC_QUAD, 48, {180, 0, 0, 0, 10, 0, 10, 5, 0, 5, 0}), {}, 1,
         {0, -5, 10, 0}},
        {"text", text_rec(100, 200, 0, "abcde"), {.height = 20, .width = 10}, 1,
         {100, 180, 250, 200}},
        // About the insertion point: (160, 200) -> (40, 199), (160, 180) -> (39, 219),
        // (100, 180) -> (99, 220), all truncated.
        {"text turned 180", text_rec(100, 200, 180, "ab"), {.height = 20, .width = 10}, 1,
         {39, 199, 100, 220}},
        {"text at the right edge", text_rec(16777200, 0, 0, "abcde"), {.width = 10}, 1,
         {16777200, -13, 16777215, 0}},
        {"text of 200 characters", text_rec(0, 0, 0, long_text), {.height = 1, .width = 1}, 1,
         {0, -1, 393, 0}},
        {"instance: the stored box", instance_rec("S", 5, 5, 0, 1, 1, {1, 2, 3, 4}), {}, 1,
         {1, 2, 3, 4}},
        {"kind 36", rec(DF_REC_KIND36, 44, {0, 0, 7, 10, 20, 30, 40, -5, 3, 0}), {}, 1,
         {5, 17, 35, 43}},
        // Half the wall's own width on every side; the line attributes do not count.
        {"wall", rec(DF_REC_WALL, 56, {0, 0, 0, 0, 100, 0, 10}), {.weight = 7, .style = 8}, 1,
         {-5, -5, 105, 5}},
        {"kind 11", rec(DF_REC_KIND11, 36, {0, 0, 1, 2, 3, 4}), {}, 0, EMPTY},
        {"state record", rec(22, 8, {20}), {}, 0, EMPTY},
        {"end record", rec(DF_REC_END, 8, {}), {}, 0, EMPTY},
        {"line cut short", rec(DF_REC_LINE, 20, {0, 0, 1, 1}), {}, 0, EMPTY},
    };
    for (const auto& c : cases) {
        DF_Rect box{1, 2, 3, 4};
        EXPECT_EQ(iDF_RecordExtents(nullptr, state_of(c.attrs), c.record, &box), c.rc) << c.what;
        EXPECT_TRUE(same(box, c.want)) << c.what << ": " << str(box);
    }
}

TEST(ExtentsPlain, TextWithoutNulEndsWithItsRecord) {
    // Word 3 claims 100 characters; the record holds 4 and no NUL.
    auto r = rec(DF_REC_TEXT, 28, {0, 0, 100, 0, 0});
    std::memcpy(r.data() + 24, "abcd", 4);
    DF_Rect box;
    EXPECT_EQ(iDF_RecordExtents(nullptr, DF_GraphicState{}, r, &box), 1);
    EXPECT_TRUE(same(box, DF_Rect{0, -13, 96, 0})) << str(box); // 4 * 3 * 8
}

// ---------------------------------------------------------------------------------------------
// Fixture: a drawing with a layer "L"

class ExtentsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        f = open_new_drawing(tmp.file("e.dwg"));
        ASSERT_NE(f, nullptr);
        layer = make("L", DF_KIND_LAYER);
    }
    void TearDown() override { DF_Close(f); }
    DF_Segment* make(const char* name, int kind) {
        EXPECT_EQ(DF_CreateSegment(f, name, kind), 1);
        return DF_FindSegment(f, name, kind);
    }
    // Places `r` at the end of `seg`; its word offset.
    int32_t place(DF_Segment* seg, const std::vector<uint8_t>& r) {
        int32_t w = put_record(seg, iDF_RecordKind(r.data()), static_cast<uint32_t>(r.size()));
        EXPECT_NE(w, 0);
        std::memcpy(iDF_BlockRest(f, w).data(), r.data(), r.size());
        return w;
    }
    void hide(int32_t w) { iDF_BlockRest(f, w)[0] |= DF_HIDDEN_BIT; }
    std::span<uint8_t> at(int32_t w) { return iDF_RecordAt(f, w); }
    DF_Rect stored_box(int32_t w) {
        auto r = at(w);
        return DF_Rect{load_i32(r.data() + 40), load_i32(r.data() + 44), load_i32(r.data() + 48),
                       load_i32(r.data() + 52)};
    }
    // Puts the cursor of `seg` on the record at `w`.
    void seek(DF_Segment* seg, int32_t w) {
        DF_Rewind(seg);
        while (seg->cursor != w) ASSERT_NE(DF_NextPrimitive(seg), 2);
    }

    TempDir tmp;
    MessageLog log;
    DF_File* f = nullptr;
    DF_Segment* layer = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Placed segment extents

using ExtentsPlaced = ExtentsStore;

TEST_F(ExtentsPlaced, SymbolsPlacedByRotationScaleAndOffset) {
    const auto box6 = rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 10, 5});
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> records;
        int32_t rotation;
        float sx, sy;
        int32_t x, y;
        DF_Rect want;
    } cases[] = {
        {"mirrored", {box6}, 0, -1, 1, 0, 0, {-10, 0, 0, 5}},
        {"mirrored and offset", {box6}, 0, -1, 1, 100, 50, {90, 50, 100, 55}},
        // Corners (0, 5), (10, 5), (10, 0), (0, 0) turned by 90 go to (5, 0), (5, -10), (0, -10),
        // (0, 0).
        {"quarter turn", {box6}, 90, 1, 1, 100, 50, {100, 40, 105, 50}},
        // Scaled first: (20, 0), then turned: (0, -20).
        {"point scaled then turned", {rec(DF_REC_POINT, 20, {0, 0, 10, 0})}, 90, 2, 1, 5, 5,
         {5, -15, 5, -15}},
        {"circle", {rec(DF_REC_CIRCLE, 24, {0, 0, 0, 0, 5})}, 0, 2, 3, 0, 0, {-10, -15, 10, 15}},
        // The weight of the symbol's own state, not scaled; the ends are.
        {"line under a weight",
         {rec(26, 8, {4}), rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 0})}, 0, 3, 1, 0, 0,
         {-2, -2, 32, 2}},
        // The radius follows the y scale.
        {"arc", {rec(DF_REC_ARC, 32, {0, 0, 0, 0, 10, 0, 90})}, 0, 1, 2, 0, 0, {0, -20, 20, 0}},
        {"nested instance",
         {instance_rec("X", 0, 0, 0, 1, 1, {0, 0, 4, 2})}, 0, 2, 1, 0, 0, {0, 0, 8, 2}},
        {"nested instance without a box",
         {instance_rec("X", 0, 0), rec(DF_REC_POINT, 20, {0, 0, 1, 1})}, 0, 1, 1, 0, 0,
         {1, 1, 1, 1}},
        {"no records", {}, 0, 1, 1, 100, 50, EMPTY},
        {"state records only", {rec(26, 8, {4})}, 0, 1, 1, 100, 50, EMPTY},
        {"kinds without a box only", {rec(DF_REC_KIND11, 36, {})}, 0, 1, 1, 100, 50, EMPTY},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "S" + std::to_string(n++);
        DF_Segment* s = make(name.c_str(), DF_KIND_SYMBOL);
        for (const auto& r : c.records) place(s, r);
        DF_Rect box{1, 2, 3, 4};
        iDF_PlacedSegmentExtents(s, name.c_str(), c.rotation, c.sx, c.sy, c.x, c.y, &box);
        EXPECT_TRUE(same(box, c.want)) << c.what << ": " << str(box);
    }
}

TEST_F(ExtentsPlaced, HiddenRecordsAndMissingSegmentsGiveNothing) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    hide(place(s, rec(DF_REC_POINT, 20, {0, 0, 500, 500})));
    DF_Rect box;
    iDF_PlacedSegmentExtents(s, "S", 0, 1, 1, 10, 10, &box);
    EXPECT_TRUE(same(box, EMPTY)) << str(box);
    place(s, rec(DF_REC_POINT, 20, {0, 0, 1, 2}));
    iDF_PlacedSegmentExtents(s, "S", 0, 1, 1, 10, 10, &box);
    EXPECT_TRUE(same(box, DF_Rect{11, 12, 11, 12})) << str(box);
    box = DF_Rect{1, 2, 3, 4};
    iDF_PlacedSegmentExtents(nullptr, "S", 0, 1, 1, 10, 10, &box);
    EXPECT_TRUE(same(box, EMPTY)) << str(box);
}

// ---------------------------------------------------------------------------------------------
// Stored boxes of instance records

using ExtentsInstance = ExtentsStore;

TEST_F(ExtentsInstance, BoxFollowsTheSymbolAndItsPosition) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    place(s, rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 10, 5}));
    int32_t w = place(layer, instance_rec("S", 100, 50, 0, -1, 1, {1, 2, 3, 4}));
    iDF_RefreshInstanceBox(layer, at(w));
    EXPECT_TRUE(same(stored_box(w), DF_Rect{90, 50, 100, 55})) << str(stored_box(w));
    seek(layer, w);
    DF_MoveRecord(layer, 10, -5);
    EXPECT_TRUE(same(stored_box(w), DF_Rect{100, 45, 110, 50})) << str(stored_box(w));
    // The plain extents of an instance are its stored box.
    DF_Rect box;
    EXPECT_EQ(DF_GetRecordExtents(layer, &box), 1);
    EXPECT_TRUE(same(box, DF_Rect{100, 45, 110, 50})) << str(box);
}

TEST_F(ExtentsInstance, MissingSymbolStoresTheEmptyBox) {
    make("S", DF_KIND_LAYER); // the right name, but not a symbol segment
    int32_t w = place(layer, instance_rec("S", 100, 50, 0, 1, 1, {1, 2, 3, 4}));
    iDF_RefreshInstanceBox(layer, at(w));
    EXPECT_TRUE(same(stored_box(w), EMPTY)) << str(stored_box(w));
}

TEST_F(ExtentsInstance, RefreshKeepsTheCursorOfTheSymbolSegment) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    place(s, rec(22, 8, {30}));
    int32_t w = place(s, instance_rec("S", 0, 0));
    place(s, rec(22, 8, {40}));
    place(s, rec(DF_REC_POINT, 20, {0, 0, 5, 6}));
    seek(s, w);
    int32_t index = s->index;
    iDF_RefreshInstanceBox(s, at(w));
    EXPECT_EQ(s->cursor, w);
    EXPECT_EQ(s->index, index);
    EXPECT_EQ(s->current.text_height, 30);
    EXPECT_EQ(DF_NextPrimitive(s), DF_REC_POINT); // the walk goes on after the instance
    EXPECT_EQ(s->current.text_height, 40);
    EXPECT_TRUE(same(stored_box(w), DF_Rect{5, 6, 5, 6})) << str(stored_box(w));
}

TEST_F(ExtentsInstance, MovingASegmentWhoseInstancePlacesItselfEnds) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    int32_t p1 = place(s, rec(DF_REC_POINT, 20, {0, 0, 1, 1}));
    int32_t w = place(s, instance_rec("S", 0, 0));
    int32_t p2 = place(s, rec(DF_REC_POINT, 20, {0, 0, 5, 5}));
    ASSERT_EQ(DF_MoveSegmentRecords(s, 10, 20), 1);
    // Every record moved once.
    EXPECT_EQ(words_of(at(p1), 4), (std::vector<int32_t>{0, 0, 11, 21}));
    EXPECT_EQ(words_of(at(p2), 4), (std::vector<int32_t>{0, 0, 15, 25}));
    EXPECT_EQ(load_i32(at(w).data() + 20), 10);
    EXPECT_EQ(load_i32(at(w).data() + 24), 20);
    // Measured when the instance moved: the first point already at (11, 21), the second still
    // at (5, 5), the instance's own box still empty; offset by (10, 20).
    EXPECT_TRUE(same(stored_box(w), DF_Rect{15, 25, 21, 41})) << str(stored_box(w));
}

// ---------------------------------------------------------------------------------------------
// The boxes of every instance of a drawing

using ExtentsAllInstances = ExtentsStore;

TEST_F(ExtentsAllInstances, EachSymbolIsMeasuredAfterTheSymbolsItPlaces) {
    // The list runs L, A, B, C and each places the next, so every instance was written before
    // the symbol it places had anything in it: every stored box starts as something stale.
    DF_Segment* a = make("A", DF_KIND_SYMBOL);
    DF_Segment* b = make("B", DF_KIND_SYMBOL);
    DF_Segment* c = make("C", DF_KIND_SYMBOL);
    const DF_Rect stale{1, 2, 3, 4};
    int32_t in_layer = place(layer, instance_rec("A", 1000, 1000, 0, 1, 1, stale));
    int32_t in_a = place(a, instance_rec("B", 100, 0, 0, 1, 1, stale));
    place(b, rec(DF_REC_POINT, 20, {0, 0, 0, 0}));
    int32_t in_b = place(b, instance_rec("C", 10, 0, 0, 2, 1, stale));
    place(c, rec(DF_REC_POINT, 20, {0, 0, 1, 2}));
    f->modified = false;

    ASSERT_EQ(DF_UpdateInstanceBoxes(f), 1);
    // C's point (1, 2), scaled by 2 and moved by (10, 0); then B with its own point at (0, 0)
    // moved by (100, 0); then A moved by (1000, 1000).
    EXPECT_TRUE(same(stored_box(in_b), DF_Rect{12, 2, 12, 2})) << str(stored_box(in_b));
    EXPECT_TRUE(same(stored_box(in_a), DF_Rect{100, 0, 112, 2})) << str(stored_box(in_a));
    EXPECT_TRUE(same(stored_box(in_layer), DF_Rect{1100, 1000, 1112, 1002}))
        << str(stored_box(in_layer));
    EXPECT_TRUE(f->modified);
    EXPECT_TRUE(layer->extents_stale);

    // Boxes that are current already change nothing.
    f->modified = false;
    layer->extents_stale = false;
    ASSERT_EQ(DF_UpdateInstanceBoxes(f), 1);
    EXPECT_FALSE(f->modified);
    EXPECT_FALSE(layer->extents_stale);
    EXPECT_EQ(DF_UpdateInstanceBoxes(nullptr), 0);
    EXPECT_EQ(DF_Error, DF_ERR_BAD_HANDLE);
}

TEST_F(ExtentsAllInstances, InstanceClosingACycleOfSymbolsGetsTheEmptyBox) {
    // A places B and B places A; S places itself; the layer places A and a symbol it lacks.
    DF_Segment* a = make("A", DF_KIND_SYMBOL);
    DF_Segment* b = make("B", DF_KIND_SYMBOL);
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    const DF_Rect stale{1, 2, 3, 4};
    place(a, rec(DF_REC_POINT, 20, {0, 0, 1, 1}));
    int32_t a_places_b = place(a, instance_rec("B", 0, 0, 0, 1, 1, stale));
    place(b, rec(DF_REC_POINT, 20, {0, 0, 5, 5}));
    int32_t b_places_a = place(b, instance_rec("A", 0, 0, 0, 1, 1, stale));
    place(s, rec(DF_REC_POINT, 20, {0, 0, 7, 7}));
    int32_t s_places_s = place(s, instance_rec("S", 0, 0, 0, 1, 1, stale));
    int32_t layer_places_a = place(layer, instance_rec("A", 10, 10, 0, 1, 1, stale));
    int32_t missing = place(layer, instance_rec("NONE", 0, 0, 0, 1, 1, stale));

    ASSERT_EQ(DF_UpdateInstanceBoxes(f), 1);
    // A is taken first: measuring it needs B, and B's instance of A closes the cycle.
    EXPECT_TRUE(same(stored_box(b_places_a), EMPTY)) << str(stored_box(b_places_a));
    EXPECT_TRUE(same(stored_box(a_places_b), DF_Rect{5, 5, 5, 5})) << str(stored_box(a_places_b));
    EXPECT_TRUE(same(stored_box(s_places_s), EMPTY)) << str(stored_box(s_places_s));
    EXPECT_TRUE(same(stored_box(layer_places_a), DF_Rect{11, 11, 15, 15}))
        << str(stored_box(layer_places_a));
    EXPECT_TRUE(same(stored_box(missing), EMPTY)) << str(stored_box(missing));
}

// ---------------------------------------------------------------------------------------------
// Points in the outline of a placed symbol

using ExtentsOutline = ExtentsStore;

TEST_F(ExtentsOutline, PointsAgainstTheLinesOfThePlacedSymbol) {
    // The square (0, 0) - (10, 10) drawn edge after edge, and a hidden line across its middle
    // that would put the lower half outside if it counted.
    DF_Segment* q = make("Q", DF_KIND_SYMBOL);
    const int32_t square[][4] = {{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}};
    for (const auto& e : square) place(q, rec(DF_REC_LINE, 28, {0, 0, e[0], e[1], e[2], e[3]}));
    hide(place(q, rec(DF_REC_LINE, 28, {0, 0, 0, 5, 10, 5})));
    // Upright at (100, 100): the square covers 100..110 on both axes. Scaled by (2, 1), turned
    // by 90 and placed at (100, 100): (x, y) goes to (100 + y, 100 - 2x), so the square covers
    // x 100..110 and y 80..100.
    int32_t upright = place(layer, instance_rec("Q", 100, 100));
    int32_t turned = place(layer, instance_rec("Q", 100, 100, 90, 2, 1));
    const struct {
        const char* what;
        int32_t instance;
        int32_t x, y;
        int want, on_line;
    } cases[] = {
        {"inside", upright, 105, 105, 1, 0},
        {"inside, below the hidden line", upright, 105, 102, 1, 0},
        {"outside", upright, 115, 105, 0, 0},
        {"on a line", upright, 105, 100, 1, 1},
        {"on a corner", upright, 110, 110, 1, 1},
        // On the line through the bottom edge, but beyond its end: outside, as the other
        // edges tell.
        {"on the extension of a line", upright, 120, 100, 0, 0},
        {"inside, turned and scaled", turned, 105, 90, 1, 0},
        {"outside, turned and scaled", turned, 115, 105, 0, 0},
        {"on a line, turned and scaled", turned, 110, 85, 1, 1},
    };
    for (const auto& c : cases) {
        seek(layer, c.instance);
        int on_line = -1;
        EXPECT_EQ(iDF_PointInPlacedOutline(layer, c.x, c.y, &on_line), c.want) << c.what;
        EXPECT_EQ(on_line, c.on_line) << c.what;
        EXPECT_EQ(layer->cursor, c.instance) << c.what;
    }
}

TEST_F(ExtentsOutline, WithoutLinesOrWithoutAnInstance) {
    DF_Segment* round = make("ROUND", DF_KIND_SYMBOL);
    place(round, rec(DF_REC_CIRCLE, 24, {0, 0, 0, 0, 5}));
    int32_t line = place(layer, rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 10}));
    int32_t of_round = place(layer, instance_rec("ROUND", 0, 0));
    int32_t of_missing = place(layer, instance_rec("NONE", 0, 0));
    const struct {
        const char* what;
        int32_t record;
        int want;
    } cases[] = {
        {"a symbol without lines has no edge to be outside of", of_round, 1},
        {"a symbol the drawing lacks has no outline", of_missing, 0},
        {"the cursor on a line, not an instance", line, 0},
    };
    for (const auto& c : cases) {
        seek(layer, c.record);
        int on_line = -1;
        EXPECT_EQ(iDF_PointInPlacedOutline(layer, 1000, 1000, &on_line), c.want) << c.what;
        EXPECT_EQ(on_line, 0) << c.what;
    }
    // An instance of its own segment: the lines are walked, the cursor stays on the instance.
    DF_Segment* self = make("SELF", DF_KIND_SYMBOL);
    place(self, rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 0}));
    int32_t w = place(self, instance_rec("SELF", 0, 0));
    seek(self, w);
    EXPECT_EQ(iDF_PointInPlacedOutline(self, 5, 0, nullptr), 1);
    EXPECT_EQ(self->cursor, w);
    EXPECT_EQ(DF_NextPrimitive(self), DF_REC_END);
}

// ---------------------------------------------------------------------------------------------
// Rotation and scale of the cursor record

using ExtentsRotation = ExtentsStore;

TEST_F(ExtentsRotation, SetRecordRotationStoresTheRemainder) {
    int32_t w = place(layer, rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 0}));
    const struct {
        int32_t given, stored;
    } cases[] = {{-370, -10}, {725, 5}, {360, 0}, {-90, -90}};
    for (const auto& c : cases) {
        seek(layer, w);
        layer->extents_stale = false;
        f->image_dirty = f->modified = false;
        EXPECT_EQ(DF_SetRecordRotation(layer, c.given), 1);
        EXPECT_EQ(DF_GetRecordRotation(layer), c.stored) << c.given;
        EXPECT_EQ(load_i32(at(w).data() + 4), c.stored) << c.given;
        EXPECT_TRUE(layer->extents_stale);
        EXPECT_TRUE(f->image_dirty);
        EXPECT_TRUE(f->modified);
    }
}

TEST_F(ExtentsRotation, NoCursorRecordChangesNothing) {
    place(layer, rec(DF_REC_POINT, 20, {0, 0, 1, 1}));
    DF_Rewind(layer); // before the first record
    EXPECT_EQ(DF_SetRecordRotation(layer, 10), 0);
    EXPECT_EQ(DF_GetRecordRotation(layer), 0);
    EXPECT_EQ(DF_RotateRecord(layer, 10), 0);
    DF_SeekEnd(layer); // on the end record
    EXPECT_EQ(DF_SetRecordRotation(layer, 10), 0);
    EXPECT_EQ(DF_SetInstanceScale(layer, 2, 2), 0);
    EXPECT_EQ(DF_RotateRecord(layer, 10), 0);
    EXPECT_EQ(DF_SetRecordRotation(nullptr, 10), 0);
    EXPECT_EQ(DF_GetRecordRotation(nullptr), 0);
    EXPECT_EQ(DF_SetInstanceScale(nullptr, 2, 2), 0);
    EXPECT_EQ(DF_RotateRecord(nullptr, 10), 0);
}

TEST_F(ExtentsRotation, InstanceRotationAndScaleRecomputeItsBox) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    place(s, rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 10, 5}));
    int32_t w = place(layer, instance_rec("S", 100, 50));
    seek(layer, w);
    ASSERT_EQ(DF_SetRecordRotation(layer, 450), 1); // stored as 90
    EXPECT_TRUE(same(stored_box(w), DF_Rect{100, 40, 105, 50})) << str(stored_box(w));
    ASSERT_EQ(DF_SetRecordRotation(layer, 0), 1);
    layer->extents_stale = false;
    ASSERT_EQ(DF_SetInstanceScale(layer, -1.0f, 2.0f), 1);
    EXPECT_EQ(load_i32(at(w).data() + 32), fbits(-1.0f));
    EXPECT_EQ(load_i32(at(w).data() + 36), fbits(2.0f));
    EXPECT_TRUE(same(stored_box(w), DF_Rect{90, 50, 100, 60})) << str(stored_box(w));
    EXPECT_TRUE(layer->extents_stale);

    int32_t point = place(layer, rec(DF_REC_POINT, 20, {0, 0, 1, 1}));
    seek(layer, point);
    EXPECT_EQ(DF_SetInstanceScale(layer, 2, 2), 0);
}

// ---------------------------------------------------------------------------------------------
// Turning the cursor record

using ExtentsRotate = ExtentsStore;

TEST_F(ExtentsRotate, RecordsByKind) {
    const struct {
        const char* what;
        std::vector<uint8_t> record;
        int32_t degrees;
        std::vector<int32_t> want; // every word after the header word, afterwards
    } cases[] = {
        {"line: the end about the start", rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 0}), 90,
         {0, 0, 0, 0, 0, -10}},
        // Corners (0, 0) and (10, 4) about (5, 2): (2, 6) and (7, -2), both truncated.
        {"box: corners about the real centre", rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 10, 4}), 90,
         {0, 0, 2, -2, 7, 6}},
        {"arc: added to both angles", rec(DF_REC_ARC, 32, {0, 0, 5, 5, 10, 10, 20}), 400,
         {0, 0, 5, 5, 10, 410, 420}},
        // About (5, 0): (0, 0) -> (4, 5), (10, 0) -> (5, -5), (10, 5) -> (10, -4),
        // (0, 5) -> (9, 5), each truncated on one axis.
        {"quad: about the real midpoint",
         rec(DF_REC_QUAD, 48, {0, 0, 0, 0, 10, 0, 10, 5, 0, 5, 7}), 90,
         {0, 0, 4, 5, 5, -5, 10, -4, 9, 5, 7}},
        {"text: the rotation is set", text_rec(1, 2, 30, "ab"), 45,
         {45, 0, 2, 1, 2, 0x6261}},
        // Now upright: mode 2, the spread a text height (13) along x.
        {"kind 36 turned upright", rec(DF_REC_KIND36, 44, {0, 0, 9, 0, 0, 10, 0, 3, 3, 8}), 90,
         {0, 0, 2, 0, 0, 0, -10, 13, 0, 8}},
        {"kind 36 turned level", rec(DF_REC_KIND36, 44, {0, 0, 9, 0, 0, 0, 10, 3, 3, 8}), 90,
         {0, 0, 1, 0, 0, 10, 0, 0, 13, 8}},
        // (10, 0) by 45 is (7, -7); direction 45, so the spread is the point 13 away at 135.
        {"kind 36 turned slanting", rec(DF_REC_KIND36, 44, {0, 0, 9, 0, 0, 10, 0, 3, 3, 8}), 45,
         {0, 0, 3, 0, 0, 7, -7, -9, -9, 8}},
        {"point: unchanged", rec(DF_REC_POINT, 20, {0, 0, 3, 4}), 90, {0, 0, 3, 4}},
    };
    for (const auto& c : cases) {
        int32_t w = place(layer, c.record);
        seek(layer, w);
        layer->extents_stale = false;
        EXPECT_EQ(DF_RotateRecord(layer, c.degrees), 1) << c.what;
        EXPECT_EQ(words_of(at(w), c.want.size()), c.want) << c.what;
        EXPECT_TRUE(layer->extents_stale) << c.what;
    }
}

TEST_F(ExtentsRotate, InstanceTurnsItsSymbolAboutTheCentreOfItsBox) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    int32_t box = place(s, rec(DF_REC_BOX6, 28, {0, 0, 0, 0, 10, 4}));
    int32_t line = place(s, rec(DF_REC_LINE, 28, {0, 0, 0, 0, 10, 0}));
    int32_t text = place(s, text_rec(2, 2, 0, "ab"));
    hide(text);
    int32_t arc = place(s, rec(DF_REC_ARC, 32, {0, 0, 5, 2, 1, 300, 350}));
    int32_t w = place(layer, instance_rec("S", 0, 0));
    iDF_RefreshInstanceBox(layer, at(w));
    ASSERT_TRUE(same(stored_box(w), DF_Rect{0, 0, 10, 4})) << str(stored_box(w));

    seek(layer, w);
    ASSERT_EQ(DF_RotateRecord(layer, 90), 1);
    // About (5, 2) the box's corners go to (2, 6), (6, 7), (7, -2), (3, -3) (the first three
    // truncated): the new box is (2, -3, 7, 7), and every point of the symbol moves to
    // turned - (2, -3).
    EXPECT_EQ(words_of(at(box), 6), (std::vector<int32_t>{0, 0, 0, 1, 5, 9}));
    // The ends go to (0, 9) and (1, 0); the line was level, so the first end takes x 1.
    EXPECT_EQ(words_of(at(line), 6), (std::vector<int32_t>{0, 0, 1, 9, 1, 0}));
    EXPECT_EQ(words_of(at(text), 5), (std::vector<int32_t>{270, 0, 2, 2, 8}));
    // 300 + 90 and 350 + 90 both exceed 360.
    EXPECT_EQ(words_of(at(arc), 7), (std::vector<int32_t>{0, 0, 3, 5, 1, 30, 80}));
    // Moved to the new box's corner and measured again: box (0, 1, 5, 9), line (1, 0, 1, 9) and
    // arc point (3, 5), the hidden text left out.
    EXPECT_EQ(load_i32(at(w).data() + 20), 2);
    EXPECT_EQ(load_i32(at(w).data() + 24), -3);
    EXPECT_TRUE(same(stored_box(w), DF_Rect{2, -3, 7, 6})) << str(stored_box(w));
    EXPECT_EQ(layer->cursor, w);
}

TEST_F(ExtentsRotate, SymbolPlacingItselfIsTurnedOnce) {
    DF_Segment* s = make("S", DF_KIND_SYMBOL);
    int32_t point = place(s, rec(DF_REC_POINT, 20, {0, 0, 10, 0}));
    int32_t inner = place(s, instance_rec("S", 0, 0));
    iDF_RefreshInstanceBox(s, at(inner)); // (10, 0, 10, 0): the point; its own box is empty
    int32_t w = place(layer, instance_rec("S", 0, 0));
    iDF_RefreshInstanceBox(layer, at(w));
    ASSERT_TRUE(same(stored_box(w), DF_Rect{10, 0, 10, 0})) << str(stored_box(w));

    seek(layer, w);
    ASSERT_EQ(DF_RotateRecord(layer, 90), 1);
    // Old corner and centre (10, 0), the box a single point that stays: the point, moved to
    // (20, 0), turns to (10, -10) and moves back to (0, -10) -- once.
    EXPECT_EQ(words_of(at(point), 4), (std::vector<int32_t>{0, 0, 0, -10}));
    // The inner instance's box (10, 0) turns the same way: it moves to (0, -10) and is measured
    // from the turned point and its own former box, (0, -10, 10, 0), offset by (0, -10).
    EXPECT_EQ(load_i32(at(inner).data() + 24), -10);
    EXPECT_TRUE(same(stored_box(inner), DF_Rect{0, -20, 10, -10})) << str(stored_box(inner));
    // The outer instance stays at (0, 0): the point (0, -10) and the inner box.
    EXPECT_TRUE(same(stored_box(w), DF_Rect{0, -20, 10, -10})) << str(stored_box(w));
}

} // namespace
