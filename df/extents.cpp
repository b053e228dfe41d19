// df/extents.cpp -- boxes of records and of placed symbol segments, the stored box of
// instance records (one at a time, or all of a drawing symbol after symbol), the rotation of
// records and of the symbol segments they place, and points tested against placed outlines.
//
// Sections: helpers; pieces; plain extents; placed extents; instance boxes; record rotation;
// turning records and symbol segments; hit tests.
//
// Fields are read straight from the record bytes at the named offsets of df/record_layout.h (the
// boxes are measured for every record placed and walked, so no record is decoded whole); a
// record shorter than its kind's fixed part has no box and is not changed. Integer sums are
// formed in 64 bits and saturated back to int32, so coordinates from a hostile file cannot
// overflow.
#include "df/extents.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometry/rotate.h"
#include "platform/endian.h"

// =============================================================================================
// Helpers

namespace {

int32_t sat(int64_t v) { return iDF_Clamp32(v); }

int64_t wide(int32_t v) { return v; }

DF_Rect empty_rect() {
    DF_Rect r;
    DF_RectSetEmpty(&r);
    return r;
}

void merge(DF_Rect* box, DF_Point p) {
    box->left = std::min(box->left, p.x);
    box->top = std::min(box->top, p.y);
    box->right = std::max(box->right, p.x);
    box->bottom = std::max(box->bottom, p.y);
}

// Exchanges minimum and maximum on each axis where the maximum is below the minimum.
void normalise(DF_Rect* box) {
    if (box->right < box->left) std::swap(box->left, box->right);
    if (box->bottom < box->top) std::swap(box->top, box->bottom);
}

int32_t word_at(std::span<const uint8_t> rec, size_t at) { return load_i32(rec.data() + at); }

DF_Point point_at(std::span<const uint8_t> rec, size_t at) {
    return DF_Point{word_at(rec, at), word_at(rec, at + 4)};
}

DF_Rect rect_at(std::span<const uint8_t> rec, size_t at) {
    return DF_Rect{word_at(rec, at), word_at(rec, at + 4), word_at(rec, at + 8),
                   word_at(rec, at + 12)};
}

void store_point(std::span<uint8_t> rec, size_t at, DF_Point p) {
    store_i32(rec.data() + at, p.x);
    store_i32(rec.data() + at + 4, p.y);
}

void store_rect(std::span<uint8_t> rec, size_t at, const DF_Rect& r) {
    store_i32(rec.data() + at, r.left);
    store_i32(rec.data() + at + 4, r.top);
    store_i32(rec.data() + at + 8, r.right);
    store_i32(rec.data() + at + 12, r.bottom);
}

// Whether records of `kind` have a box.
bool has_box(int kind) {
    switch (kind) {
    case DF_REC_POINT:
    case DF_REC_LINE:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9:
    case DF_REC_CIRCLE:
    case DF_REC_ARC:
    case DF_REC_QUAD:
    case DF_REC_TEXT:
    case DF_REC_INSTANCE:
    case DF_REC_KIND36:
    case DF_REC_WALL: return true;
    default: return false;
    }
}

// The kind of `rec` when it is one with a box and long enough for its fields, else 0.
int kind_with_box(std::span<const uint8_t> rec) {
    if (rec.size() < 8) return 0;
    int kind = iDF_RecordKind(rec.data());
    return has_box(kind) && rec.size() >= iDF_Layout(kind).fixed ? kind : 0;
}

float float_at(std::span<const uint8_t> rec, size_t at) {
    return std::bit_cast<float>(load_u32(rec.data() + at));
}

// The box of a circle record: the centre widened by the radius.
DF_Rect circle_box(std::span<const uint8_t> rec) {
    DF_Point c = point_at(rec, DF_CIRCLE_CENTRE);
    int64_t r = word_at(rec, DF_CIRCLE_RADIUS);
    return DF_Rect{sat(c.x - r), sat(c.y - r), sat(c.x + r), sat(c.y + r)};
}

// The box of a kind-36 record: its two points widened by the absolute spread on each axis.
DF_Rect spread_box(std::span<const uint8_t> rec) {
    DF_Point a = point_at(rec, DF_KIND36_P0);
    DF_Point b = point_at(rec, DF_KIND36_P1);
    int64_t dx = std::abs(wide(word_at(rec, DF_KIND36_SPREAD)));
    int64_t dy = std::abs(wide(word_at(rec, DF_KIND36_SPREAD + 4)));
    return DF_Rect{sat(std::min(a.x, b.x) - dx), sat(std::min(a.y, b.y) - dy),
                   sat(std::max(a.x, b.x) + dx), sat(std::max(a.y, b.y) + dy)};
}

void quad_points(std::span<const uint8_t> rec, DF_Point p[4]) {
    for (size_t i = 0; i < 4; i++) p[i] = point_at(rec, DF_QUAD_POINTS + 8 * i);
}

// The centre a four-point figure turns about when measured: the midpoint of its first two
// points, rounded up by the + 1 before the truncating division.
DF_Point quad_centre(const DF_Point p[4]) {
    return DF_Point{sat((wide(p[0].x) + p[1].x + 1) / 2), sat((wide(p[0].y) + p[1].y + 1) / 2)};
}

// The four points of a four-point figure as it is measured: turned by `rotation` about its
// centre.
void turned_quad_points(std::span<const uint8_t> rec, int32_t rotation, DF_Point p[4]) {
    quad_points(rec, p);
    DF_Point c = quad_centre(p);
    for (size_t i = 0; i < 4; i++) iDF_RotatePointAbout(&p[i], c.x, c.y, rotation);
}

// The centre a box turns about in a placed record: the truncated midpoint, without the + 1.
DF_Point half_centre(const DF_Rect& b) {
    return DF_Point{sat((wide(b.left) + b.right) / 2), sat((wide(b.top) + b.bottom) / 2)};
}

} // namespace

bool iDF_RectIsEmpty(const DF_Rect& box) {
    DF_Rect e = empty_rect();
    return box.left == e.left && box.top == e.top && box.right == e.right &&
           box.bottom == e.bottom;
}

// =============================================================================================
// Pieces

int iDF_LineExtents(const DF_GraphicState& state, DF_Point p0, DF_Point p1, DF_Rect* box) {
    int64_t min_x = std::min(p0.x, p1.x), max_x = std::max(p0.x, p1.x);
    int64_t min_y = std::min(p0.y, p1.y), max_y = std::max(p0.y, p1.y);
    if (state.line_style == DF_LINE_STYLE_MARKED) {
        // The mark stands DF_MARK_DISTANCE to the left of the line's direction at its start; only
        // the left side and one of the y sides make room for it.
        int32_t d = iDF_Direction(p0, p1);
        DF_Point q;
        iDF_PolarPoint(p0, DF_MARK_DISTANCE, d + 90, &q);
        min_x -= std::abs(wide(p0.x) - q.x);
        int64_t dy = std::abs(wide(p0.y) - q.y);
        if ((d > 0 && d < 90) || (d > 270 && d < 360)) max_y += dy;
        else min_y -= dy;
    }
    int64_t h = state.line_weight / 2;
    *box = DF_Rect{sat(min_x - h), sat(min_y - h), sat(max_x + h), sat(max_y + h)};
    return 1;
}

int iDF_WideLineExtents(DF_Point p0, DF_Point p1, int32_t width, DF_Rect* box) {
    int64_t h = width / 2;
    *box = DF_Rect{sat(std::min(p0.x, p1.x) - h), sat(std::min(p0.y, p1.y) - h),
                   sat(std::max(p0.x, p1.x) + h), sat(std::max(p0.y, p1.y) + h)};
    return 1;
}

int iDF_BoxCorners(const DF_Rect& box, DF_Point corners[4]) {
    corners[0] = DF_Point{box.left, box.bottom};
    corners[1] = DF_Point{box.right, box.bottom};
    corners[2] = DF_Point{box.right, box.top};
    corners[3] = DF_Point{box.left, box.top};
    return 4;
}

int iDF_RotatedBoxExtents(const DF_Rect& box, int32_t degrees, DF_Rect* out) {
    double cx = static_cast<double>((wide(box.left) + box.right + 1) / 2);
    double cy = static_cast<double>((wide(box.top) + box.bottom + 1) / 2);
    DF_Point corners[4];
    iDF_BoxCorners(box, corners);
    for (DF_Point& p : corners) {
        iDF_RotatePointAbout(&p, cx, cy, degrees);
        merge(out, p);
    }
    return 1;
}

int iDF_ArcExtents(int32_t cx, int32_t cy, int32_t r, int32_t start, int32_t end,
                   int32_t rotation, bool filled, DF_Rect* out) {
    int64_t s = wide(start) + rotation;
    int64_t e = wide(end) + rotation;
    if (s > e) s -= 360;
    if (s < 0) {
        int64_t turns = (-s + 359) / 360; // as often as 360 must be added to make s >= 0
        s += 360 * turns;
        e += 360 * turns;
    }
    // Past a whole turn an arc only meets quadrant ends it has met already; the cap keeps
    // hostile angles from running the loop below billions of times (at most five pieces).
    e = std::min(e, s + 360);
    double radius = r;
    auto arc_point = [&](int64_t a) {
        double t = static_cast<double>(a) * DF_DEG_TO_RAD;
        return DF_Point{sat(cx + wide(iDF_Truncate(radius * std::cos(t)))),
                        sat(cy - wide(iDF_Truncate(radius * std::sin(t))))};
    };
    // A circular arc is extreme only at quadrant boundaries, so the ends of each quadrant piece
    // are all that is evaluated.
    for (int64_t a = s; a < e; a = (a / 90) * 90 + 90) {
        int64_t lo = std::max((a / 90) * 90, s);
        int64_t hi = std::min((a / 90) * 90 + 90, e);
        merge(out, arc_point(lo));
        merge(out, arc_point(hi));
    }
    if (filled) merge(out, DF_Point{cx, cy});
    return 1;
}

int iDF_TextBox(const DF_GraphicState& state, int32_t x, int32_t y, std::string_view text,
                DF_Rect* box) {
    int64_t n = static_cast<int64_t>(std::min(text.size(), DF_TEXT_EXTENT_CHARS));
    int64_t right = std::min(wide(x) + n * 3 * state.text_width, wide(DF_GRID_MAX));
    *box = DF_Rect{x, sat(wide(y) - state.text_height), sat(right), y};
    return 1;
}

namespace {

// The characters of a text record that count for its box: up to the first NUL, at most word 3
// and DF_TEXT_EXTENT_CHARS, never past the end of the record.
std::string_view text_of(std::span<const uint8_t> record) {
    if (record.size() <= DF_TEXT_CHARS) return {};
    size_t limit = std::min<size_t>(record.size() - DF_TEXT_CHARS, DF_TEXT_EXTENT_CHARS);
    limit = std::min<size_t>(limit, load_u32(record.data() + DF_TEXT_LENGTH));
    const char* text = reinterpret_cast<const char*>(record.data() + DF_TEXT_CHARS);
    return std::string_view(text, strnlen(text, limit));
}

} // namespace

// =============================================================================================
// Plain extents

int iDF_RecordExtents(DF_Segment* seg, const DF_GraphicState& state,
                      std::span<const uint8_t> record, DF_Rect* box) {
    (void)seg; // the attributes come from `state`, the one in force for the record
    DF_RectSetEmpty(box);
    int kind = kind_with_box(record);
    if (kind == 0) return 0;
    int32_t rotation = word_at(record, DF_RECORD_ROTATION);
    switch (kind) {
    case DF_REC_POINT: merge(box, point_at(record, DF_POINT_XY)); return 1;
    case DF_REC_LINE: {
        DF_Point p0 = point_at(record, DF_LINE_P0), p1 = point_at(record, DF_LINE_P1);
        iDF_RotatePoint(p0, &p1, rotation);
        return iDF_LineExtents(state, p0, p1, box);
    }
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: return iDF_RotatedBoxExtents(rect_at(record, DF_BOX_P0), rotation, box);
    case DF_REC_CIRCLE: *box = circle_box(record); return 1;
    case DF_REC_ARC: {
        DF_Point c = point_at(record, DF_ARC_CENTRE);
        return iDF_ArcExtents(c.x, c.y, word_at(record, DF_ARC_RADIUS),
                              word_at(record, DF_ARC_START), word_at(record, DF_ARC_END), rotation,
                              state.fill_style != 0, box);
    }
    case DF_REC_QUAD: {
        DF_Point p[4];
        turned_quad_points(record, rotation, p);
        for (const DF_Point& q : p) merge(box, q);
        return 1;
    }
    case DF_REC_TEXT: {
        DF_Point at = point_at(record, DF_TEXT_POINT);
        DF_Rect text_box;
        iDF_TextBox(state, at.x, at.y, text_of(record), &text_box);
        DF_Point corners[4];
        iDF_BoxCorners(text_box, corners);
        for (DF_Point& q : corners) {
            iDF_RotatePointAbout(&q, at.x, at.y, rotation);
            merge(box, q);
        }
        return 1;
    }
    case DF_REC_INSTANCE: *box = rect_at(record, DF_INSTANCE_BOX); return 1;
    case DF_REC_KIND36: return iDF_RotatedBoxExtents(spread_box(record), rotation, box);
    case DF_REC_WALL: {
        DF_Point p0 = point_at(record, DF_WALL_P0), p1 = point_at(record, DF_WALL_P1);
        iDF_RotatePoint(p0, &p1, rotation);
        return iDF_WideLineExtents(p0, p1, word_at(record, DF_WALL_WIDTH), box);
    }
    default: return 0;
    }
}

// =============================================================================================
// Placed extents

namespace {

DF_Point map(const DF_Transform* t, DF_Point p) {
    DF_Point out;
    iDF_TransformPoint(t, p, &out);
    return out;
}

// Merges into *out the corners of `b`, each turned by `rotation` about b's truncated midpoint
// and then mapped by `t`.
void merge_placed_corners(const DF_Rect& b, int32_t rotation, const DF_Transform* t,
                          DF_Rect* out) {
    DF_Point c = half_centre(b);
    DF_Point corners[4];
    iDF_BoxCorners(b, corners);
    for (DF_Point& p : corners) {
        if (rotation != 0) iDF_RotatePointAbout(&p, c.x, c.y, rotation);
        merge(out, map(t, p));
    }
}

} // namespace

void iDF_AddPlacedRecordExtents(DF_Segment* seg, const DF_Transform* t, DF_Rect* box) {
    if (!iDF_CheckSegment(seg)) return;
    std::span<const uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty() || (rec[0] & DF_HIDDEN_BIT) != 0) return;
    int kind = kind_with_box(rec);
    if (kind == 0) return;
    const DF_GraphicState& state = seg->current;
    int32_t rotation = word_at(rec, DF_RECORD_ROTATION);
    DF_Rect placed = empty_rect();
    switch (kind) {
    case DF_REC_POINT: merge(&placed, map(t, point_at(rec, DF_POINT_XY))); break;
    case DF_REC_LINE: {
        DF_Point p0 = point_at(rec, DF_LINE_P0), p1 = point_at(rec, DF_LINE_P1);
        iDF_RotatePoint(p0, &p1, rotation);
        iDF_LineExtents(state, map(t, p0), map(t, p1), &placed);
        break;
    }
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: merge_placed_corners(rect_at(rec, DF_BOX_P0), rotation, t, &placed); break;
    case DF_REC_CIRCLE: {
        DF_Point corners[4];
        iDF_BoxCorners(circle_box(rec), corners);
        for (DF_Point p : corners) merge(&placed, map(t, p));
        break;
    }
    case DF_REC_ARC: {
        // The angles stay as stored: the placement's own rotation is not added to them.
        DF_Point c = map(t, point_at(rec, DF_ARC_CENTRE));
        int32_t r = iDF_TransformLength(t, word_at(rec, DF_ARC_RADIUS));
        iDF_ArcExtents(c.x, c.y, r, word_at(rec, DF_ARC_START), word_at(rec, DF_ARC_END), rotation,
                       state.fill_style != 0, &placed);
        break;
    }
    case DF_REC_QUAD: {
        DF_Point p[4];
        turned_quad_points(rec, rotation, p);
        for (const DF_Point& q : p) merge(&placed, map(t, q));
        break;
    }
    case DF_REC_TEXT: {
        DF_Point at = point_at(rec, DF_TEXT_POINT);
        DF_Rect text_box;
        iDF_TextBox(state, at.x, at.y, text_of(rec), &text_box);
        merge_placed_corners(text_box, rotation, t, &placed);
        break;
    }
    case DF_REC_INSTANCE: {
        // A nested instance counts with its stored box; its own symbol is not walked. An empty
        // stored box (its symbol missing) adds nothing rather than its mapped sentinels.
        DF_Rect stored;
        if (!iDF_GetInstanceBox(seg, &stored) || iDF_RectIsEmpty(stored)) return;
        DF_Point a = map(t, DF_Point{stored.left, stored.top});
        DF_Point b = map(t, DF_Point{stored.right, stored.bottom});
        placed = DF_Rect{a.x, a.y, b.x, b.y};
        break;
    }
    case DF_REC_KIND36: merge_placed_corners(spread_box(rec), rotation, t, &placed); break;
    case DF_REC_WALL: {
        DF_Point p0 = point_at(rec, DF_WALL_P0), p1 = point_at(rec, DF_WALL_P1);
        iDF_RotatePoint(p0, &p1, rotation);
        iDF_WideLineExtents(map(t, p0), map(t, p1), word_at(rec, DF_WALL_WIDTH), &placed);
        break;
    }
    default: return;
    }
    if (iDF_RectIsEmpty(placed)) return;
    normalise(&placed);
    DF_RectUnion(box, &placed);
}

void iDF_PlacedSegmentExtents(DF_Segment* symbol, const char* name, int32_t rotation,
                              float scale_x, float scale_y, int32_t x, int32_t y, DF_Rect* box) {
    (void)name; // the caller found `symbol` by it; the box does not depend on it
    DF_RectSetEmpty(box);
    if (!iDF_CheckSegment(symbol)) return;
    // Applied to a point: scaled first, then turned.
    DF_Transform t;
    iDF_TransformInit(&t);
    iDF_TransformRotate(&t, rotation);
    iDF_TransformScale(&t, scale_x, scale_y);
    DF_Rewind(symbol);
    while (DF_NextPrimitive(symbol) != DF_REC_END) iDF_AddPlacedRecordExtents(symbol, &t, box);
    // Nothing with a box: the result stays empty and takes no offset. (Offset and exchanged, the
    // empty rectangle's sentinels would make a box over nearly the whole grid.)
    if (iDF_RectIsEmpty(*box)) return;
    box->left = sat(wide(box->left) + x);
    box->right = sat(wide(box->right) + x);
    box->top = sat(wide(box->top) + y);
    box->bottom = sat(wide(box->bottom) + y);
    normalise(box);
}

// =============================================================================================
// Instance boxes

namespace {

// Room for the longest name an instance record can hold: records never cross their block.
using NameBuffer = std::array<char, DF_BLOCK_BYTES>;

// The name of the symbol segment the instance record `rec` places, NUL-terminated in `out`:
// word 3 characters at most, cut at a NUL and at the end of the record.
void instance_name(std::span<const uint8_t> rec, NameBuffer& out) {
    size_t n = 0;
    if (rec.size() > DF_INSTANCE_NAME) {
        size_t limit = std::min<size_t>(rec.size() - DF_INSTANCE_NAME, out.size() - 1);
        limit = std::min<size_t>(limit, load_u32(rec.data() + DF_INSTANCE_NAME_LENGTH));
        const char* name = reinterpret_cast<const char*>(rec.data() + DF_INSTANCE_NAME);
        n = strnlen(name, limit);
        std::memcpy(out.data(), name, n);
    }
    out[n] = '\0';
}

bool is_instance(std::span<const uint8_t> rec) {
    return rec.size() >= DF_INSTANCE_NAME && iDF_RecordKind(rec.data()) == DF_REC_INSTANCE;
}

} // namespace

void iDF_RefreshInstanceBox(DF_Segment* holder, std::span<uint8_t> record) {
    if (!iDF_CheckSegment(holder) || !is_instance(record)) return;
    NameBuffer name;
    instance_name(record, name);
    DF_Segment* symbol = DF_FindSegment(holder->file, name.data(), DF_KIND_SYMBOL);
    DF_Point at = point_at(record, DF_INSTANCE_POINT);
    DF_Rect box;
    iDF_PlacedBoxOf(symbol, name.data(), word_at(record, DF_RECORD_ROTATION),
                    float_at(record, DF_INSTANCE_SCALE_X), float_at(record, DF_INSTANCE_SCALE_Y),
                    at.x, at.y, &box);
    store_rect(record, DF_INSTANCE_BOX, box);
}

void iDF_PlacedBoxOf(DF_Segment* symbol, const char* name, int32_t rotation, float scale_x,
                     float scale_y, int32_t x, int32_t y, DF_Rect* box) {
    DF_RectSetEmpty(box);
    if (!iDF_CheckSegment(symbol)) return;
    // The measuring walk rewinds the symbol segment. It is often walked at this moment
    // already: DF_MoveSegmentRecords walks a segment and refreshes every instance it moves,
    // and an instance may place its own segment. So its cursor state is always kept aside and
    // put back (a few words), whichever segment it is.
    DF_CursorKeeper keep(symbol);
    iDF_PlacedSegmentExtents(symbol, name, rotation, scale_x, scale_y, x, y, box);
}

namespace {

// One instance record met by DF_UpdateInstanceBoxes: where it stands, the symbol segment it
// places (null when the drawing has none of its name), and whether it closes a cycle of symbols.
struct HeldInstance {
    int32_t at;
    DF_Segment* symbol;
    bool closes_cycle;
};

// The instance records of `seg` in stream order; its cursor is left as it was.
std::vector<HeldInstance> instances_held(DF_Segment* seg) {
    std::vector<HeldInstance> held;
    DF_CursorKeeper keep(seg);
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        if (!is_instance(rec)) continue;
        NameBuffer name;
        instance_name(rec, name);
        held.push_back({seg->cursor, DF_FindSegment(seg->file, name.data(), DF_KIND_SYMBOL), false});
    }
    return held;
}

bool same_rect(const DF_Rect& a, const DF_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives the instance record of `holder` the box of its symbol as that stands now, or the empty
// box when it closes a cycle. A box that changes makes the holder's cached box stale.
void update_box(DF_Segment* holder, const HeldInstance& instance) {
    std::span<uint8_t> rec = iDF_RecordAt(holder->file, instance.at);
    if (!is_instance(rec)) return;
    DF_Rect before = rect_at(rec, DF_INSTANCE_BOX);
    if (instance.closes_cycle) store_rect(rec, DF_INSTANCE_BOX, empty_rect());
    else iDF_RefreshInstanceBox(holder, rec);
    if (same_rect(before, rect_at(rec, DF_INSTANCE_BOX))) return;
    holder->extents_stale = true;
    iDF_Touch(holder->file);
}

// The symbol segments are measured depth first, each after every symbol it places, with a stack
// of their own rather than the call stack, so that a long chain of symbols cannot exhaust it.
// A symbol met again while it is still being measured closes a cycle.
void update_symbol_boxes(DF_File* file) {
    std::vector<DF_Segment*> symbols;
    std::unordered_map<const DF_Segment*, size_t> index_of;
    std::vector<std::vector<HeldInstance>> held;
    for (DF_Segment* s = DF_NextSegment(file, nullptr, DF_KIND_SYMBOL); s;
         s = DF_NextSegment(file, s, DF_KIND_SYMBOL)) {
        index_of.emplace(s, symbols.size());
        symbols.push_back(s);
        held.push_back(instances_held(s));
    }
    enum class Mark : uint8_t { Unseen, Open, Measured };
    std::vector<Mark> mark(symbols.size(), Mark::Unseen);
    struct Frame {
        size_t symbol;
        size_t next; // the next of its instances to look at
    };
    std::vector<Frame> stack;
    for (size_t root = 0; root < symbols.size(); ++root) {
        if (mark[root] != Mark::Unseen) continue;
        mark[root] = Mark::Open;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            std::vector<HeldInstance>& instances = held[top.symbol];
            if (top.next < instances.size()) {
                HeldInstance& instance = instances[top.next++];
                auto placed = index_of.find(instance.symbol);
                if (placed == index_of.end()) continue;
                if (mark[placed->second] == Mark::Open) {
                    instance.closes_cycle = true;
                } else if (mark[placed->second] == Mark::Unseen) {
                    mark[placed->second] = Mark::Open;
                    stack.push_back({placed->second, 0}); // `top` is not used after this
                }
                continue;
            }
            for (const HeldInstance& instance : instances) update_box(symbols[top.symbol], instance);
            mark[top.symbol] = Mark::Measured;
            stack.pop_back();
        }
    }
}

} // namespace

int DF_UpdateInstanceBoxes(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    try {
        update_symbol_boxes(file);
        // Every symbol is complete now; what places them outside symbol segments comes last.
        for (DF_Segment* s = DF_NextSegment(file, nullptr, DF_KIND_ANY); s;
             s = DF_NextSegment(file, s, DF_KIND_ANY)) {
            if (s->kind == DF_KIND_SYMBOL) continue;
            for (const HeldInstance& instance : instances_held(s)) update_box(s, instance);
        }
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return 0;
    }
    return 1;
}

// =============================================================================================
// Record rotation

namespace {

// The cursor record of a valid segment; empty when the cursor is before the first record or
// on the end record.
std::span<uint8_t> cursor_item(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return {};
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.size() < 8) return {};
    int kind = iDF_RecordKind(rec.data());
    if (kind == DF_REC_END || kind == DF_REC_LINK) return {};
    return rec;
}

void changed(DF_Segment* seg) {
    seg->extents_stale = true;
    iDF_Touch(seg->file);
}

} // namespace

int DF_SetRecordRotation(DF_Segment* seg, int32_t rotation) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty()) return 0;
    store_i32(rec.data() + DF_RECORD_ROTATION, rotation % 360); // the remainder keeps the sign
    if (is_instance(rec)) iDF_RefreshInstanceBox(seg, rec);
    changed(seg);
    return 1;
}

int32_t DF_GetRecordRotation(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    return rec.empty() ? 0 : word_at(rec, DF_RECORD_ROTATION);
}

int DF_SetInstanceScale(DF_Segment* seg, float scale_x, float scale_y) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (!is_instance(rec)) return 0;
    store_u32(rec.data() + DF_INSTANCE_SCALE_X, std::bit_cast<uint32_t>(scale_x));
    store_u32(rec.data() + DF_INSTANCE_SCALE_Y, std::bit_cast<uint32_t>(scale_y));
    iDF_RefreshInstanceBox(seg, rec);
    changed(seg);
    return 1;
}

// =============================================================================================
// Turning records and symbol segments

namespace {

// Symbol segments nested deeper than this are left as they are when turned, which bounds the
// stack a hostile chain of distinct symbols can take.
constexpr int MAX_NESTING = 64;

// One symbol segment being rewritten, and the one whose rewriting entered it.
struct Rewriting {
    const DF_Segment* seg;
    const Rewriting* up;
    int depth;
};

// How the points of a symbol segment move when it is turned with its instance.
struct Turn {
    DF_Point old_corner;
    double cx;
    double cy;
    DF_Point back;
    int32_t degrees;

    // Moved by the old corner and turned about the centre.
    DF_Point turned(DF_Point p) const {
        DF_Point q{sat(wide(p.x) + old_corner.x), sat(wide(p.y) + old_corner.y)};
        iDF_RotatePointAbout(&q, cx, cy, degrees);
        return q;
    }
    DF_Point moved_back(DF_Point p) const {
        return DF_Point{sat(wide(p.x) - back.x), sat(wide(p.y) - back.y)};
    }
    DF_Point apply(DF_Point p) const { return moved_back(turned(p)); }
};

DF_Point clamped_to_grid(DF_Point p) { return DF_Point{std::max(p.x, 0), std::max(p.y, 0)}; }

void rotate_contents(DF_Segment* seg, const Turn& turn, const Rewriting* up);

void turn_line(std::span<uint8_t> rec, const Turn& turn) {
    DF_Point a = point_at(rec, DF_LINE_P0), b = point_at(rec, DF_LINE_P1);
    bool horizontal = a.y == b.y;
    bool vertical = a.x == b.x;
    a = turn.apply(a);
    b = turn.apply(b);
    // A quarter turn makes a level line upright and the other way round; the truncation of the
    // turning may leave the ends a unit apart, so they are lined up again.
    if (turn.degrees == 90) {
        if (horizontal) a.x = b.x;
        if (vertical) a.y = b.y;
    }
    store_point(rec, DF_LINE_P0, clamped_to_grid(a));
    store_point(rec, DF_LINE_P1, clamped_to_grid(b));
}

void turn_box(std::span<uint8_t> rec, const Turn& turn) {
    DF_Point a = turn.turned(point_at(rec, DF_BOX_P0));
    DF_Point b = turn.turned(point_at(rec, DF_BOX_P1));
    if (b.x < a.x) std::swap(a.x, b.x);
    if (b.y < a.y) std::swap(a.y, b.y);
    store_point(rec, DF_BOX_P0, turn.moved_back(a));
    store_point(rec, DF_BOX_P1, turn.moved_back(b));
}

void turn_arc(std::span<uint8_t> rec, const Turn& turn) {
    store_point(rec, DF_ARC_CENTRE, clamped_to_grid(turn.apply(point_at(rec, DF_ARC_CENTRE))));
    int64_t start = wide(word_at(rec, DF_ARC_START)) + turn.degrees;
    int64_t end = wide(word_at(rec, DF_ARC_END)) + turn.degrees;
    if (start > 360 && end > 360) {
        start -= 360;
        end -= 360;
    }
    store_i32(rec.data() + DF_ARC_START, sat(start));
    store_i32(rec.data() + DF_ARC_END, sat(end));
}

// A nested instance: moved so that its turned box lines up, then its own symbol segment is
// rewritten relative to that box.
void turn_instance(DF_Segment* seg, std::span<uint8_t> rec, const Turn& turn,
                   const Rewriting* here) {
    DF_Rect stored;
    if (!iDF_GetInstanceBox(seg, &stored) || iDF_RectIsEmpty(stored))
        return; // its symbol is missing or has nothing to turn
    DF_Point former = point_at(rec, DF_INSTANCE_POINT);
    DF_Point a = turn.turned(DF_Point{stored.left, stored.top});
    DF_Point b = turn.turned(DF_Point{stored.right, stored.bottom});
    DF_Rect turned{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    NameBuffer name;
    instance_name(rec, name);
    DF_Point target = turn.moved_back(DF_Point{turned.left, turned.top});
    DF_MoveRecord(seg, sat(wide(target.x) - former.x), sat(wide(target.y) - former.y));
    Turn inner = turn;
    inner.old_corner = DF_Point{sat(wide(turn.old_corner.x) + former.x),
                                sat(wide(turn.old_corner.y) + former.y)};
    inner.back = DF_Point{turned.left, turned.top};
    rotate_contents(DF_FindSegment(seg->file, name.data(), DF_KIND_SYMBOL), inner, here);
}

void rotate_contents(DF_Segment* seg, const Turn& turn, const Rewriting* up) {
    if (!iDF_CheckSegment(seg)) return;
    // A symbol that places itself, directly or through others, is rewritten once.
    for (const Rewriting* r = up; r != nullptr; r = r->up)
        if (r->seg == seg) return;
    Rewriting here{seg, up, up ? up->depth + 1 : 0};
    if (here.depth >= MAX_NESTING) return;
    DF_CursorKeeper keep(seg);
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        switch (kind_with_box(rec)) {
        case DF_REC_LINE: turn_line(rec, turn); break;
        case DF_REC_BOX6:
        case DF_REC_BOX7:
        case DF_REC_BOX9: turn_box(rec, turn); break;
        case DF_REC_POINT:
            store_point(rec, DF_POINT_XY, turn.apply(point_at(rec, DF_POINT_XY)));
            break;
        case DF_REC_CIRCLE:
            store_point(rec, DF_CIRCLE_CENTRE, turn.apply(point_at(rec, DF_CIRCLE_CENTRE)));
            break;
        case DF_REC_ARC: turn_arc(rec, turn); break;
        case DF_REC_QUAD:
            for (size_t at = DF_QUAD_POINTS; at < DF_QUAD_PARAM; at += 8)
                store_point(rec, at, turn.apply(point_at(rec, at)));
            break;
        case DF_REC_TEXT:
            store_point(rec, DF_TEXT_POINT, turn.apply(point_at(rec, DF_TEXT_POINT)));
            DF_SetRecordRotation(seg, word_at(rec, DF_RECORD_ROTATION) != 0 ? 0 : 270);
            break;
        case DF_REC_INSTANCE: turn_instance(seg, rec, turn, &here); break;
        default: break; // kind 36, walls and the rest stay as they are
        }
    }
    changed(seg);
}

void rotate_quad(std::span<uint8_t> rec, int32_t degrees) {
    DF_Point p[4];
    quad_points(rec, p);
    double cx = (static_cast<double>(p[0].x) + p[1].x) / 2.0;
    double cy = (static_cast<double>(p[0].y) + p[1].y) / 2.0;
    for (size_t i = 0; i < 4; i++) {
        iDF_RotatePointAbout(&p[i], cx, cy, degrees);
        store_point(rec, DF_QUAD_POINTS + 8 * i, p[i]);
    }
}

// Turns the second point about the first and sets the spread anew: a text height across the
// line, kept on one axis when the line is upright (mode 2) or level (mode 1).
void rotate_kind36(DF_Segment* seg, std::span<uint8_t> rec, int32_t degrees) {
    DF_Point a = point_at(rec, DF_KIND36_P0);
    DF_Point b = point_at(rec, DF_KIND36_P1);
    iDF_RotatePoint(a, &b, degrees);
    int32_t w = seg->current.text_height;
    int32_t mode = 3;
    DF_Point spread;
    if (a.x == b.x) {
        mode = 2;
        spread = DF_Point{w, 0};
    } else if (a.y == b.y) {
        mode = 1;
        spread = DF_Point{0, w};
    } else {
        DF_Point q;
        iDF_PolarPoint(a, w, iDF_Direction(a, b) + 90, &q);
        spread = DF_Point{sat(wide(q.x) - a.x), sat(wide(q.y) - a.y)};
    }
    store_point(rec, DF_KIND36_P1, b);
    store_i32(rec.data() + DF_KIND36_MODE, mode);
    store_point(rec, DF_KIND36_SPREAD, spread);
}

// Turns an instance about the centre of its stored box: its symbol segment is rewritten turned
// and the instance moved to the turned box's corner.
void rotate_instance(DF_Segment* seg, std::span<uint8_t> rec, int32_t degrees) {
    DF_Rect old;
    if (!iDF_GetInstanceBox(seg, &old) || iDF_RectIsEmpty(old)) return; // nothing placed
    double cx = static_cast<double>((wide(old.left) + old.right) / 2);
    double cy = static_cast<double>((wide(old.top) + old.bottom) / 2);
    DF_Point corners[4] = {{old.left, old.top},
                           {old.left, old.bottom},
                           {old.right, old.bottom},
                           {old.right, old.top}};
    DF_Rect turned = empty_rect();
    for (DF_Point& p : corners) {
        iDF_RotatePointAbout(&p, cx, cy, degrees);
        merge(&turned, p);
    }
    NameBuffer name;
    instance_name(rec, name);
    DF_Segment* symbol = DF_FindSegment(seg->file, name.data(), DF_KIND_SYMBOL);
    // Keeps the cursor of `symbol`, which may be `seg` itself, so it is still on the instance.
    iDF_RotateSegmentContents(symbol, old.left, old.top, cx, cy, &turned, &turned, degrees);
    DF_MoveRecord(seg, sat(wide(turned.left) - old.left), sat(wide(turned.top) - old.top));
}

} // namespace

int iDF_RotateSegmentContents(DF_Segment* seg, int32_t old_x, int32_t old_y, double cx, double cy,
                              const DF_Rect* box, const DF_Rect* back, int32_t degrees) {
    const DF_Rect* corner = back != nullptr ? back : box;
    if (corner == nullptr) return 1;
    Turn turn{DF_Point{old_x, old_y}, cx, cy, DF_Point{corner->left, corner->top}, degrees};
    rotate_contents(seg, turn, nullptr);
    return 1;
}

int DF_RotateRecord(DF_Segment* seg, int32_t degrees) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty()) return 0;
    switch (kind_with_box(rec)) {
    case DF_REC_LINE: {
        DF_Point p1 = point_at(rec, DF_LINE_P1);
        iDF_RotatePoint(point_at(rec, DF_LINE_P0), &p1, degrees);
        store_point(rec, DF_LINE_P1, p1);
        break;
    }
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: {
        DF_Rect b = rect_at(rec, DF_BOX_P0);
        iDF_RotateBoxAboutCentre(&b, degrees);
        store_rect(rec, DF_BOX_P0, b);
        break;
    }
    case DF_REC_ARC:
        store_i32(rec.data() + DF_ARC_START, sat(wide(word_at(rec, DF_ARC_START)) + degrees));
        store_i32(rec.data() + DF_ARC_END, sat(wide(word_at(rec, DF_ARC_END)) + degrees));
        break;
    case DF_REC_QUAD: rotate_quad(rec, degrees); break;
    case DF_REC_TEXT: DF_SetRecordRotation(seg, degrees); break; // set, not added to
    case DF_REC_INSTANCE: rotate_instance(seg, rec, degrees); break;
    case DF_REC_KIND36: rotate_kind36(seg, rec, degrees); break;
    default: break;
    }
    changed(seg);
    return 1;
}

// =============================================================================================
// Hit tests

namespace {

__extension__ typedef __int128 Exact;

// The side of the line through a and b on which p lies, by the sign of
// p.x (a.y - b.y) + b.y a.x - p.y (a.x - b.x) - a.y b.x, which equals
// (a.x - p.x)(b.y - p.y) - (a.y - p.y)(b.x - p.x): 1, -1, or 0 on the line. Exact for any grid
// points (the products need 66 bits).
int side_of(DF_Point a, DF_Point b, DF_Point p) {
    Exact s = Exact(wide(a.x) - p.x) * (wide(b.y) - p.y) - Exact(wide(a.y) - p.y) * (wide(b.x) - p.x);
    return (s > 0) - (s < 0);
}

// Whether p, known to lie on the line through a and b, lies between them.
bool between(DF_Point a, DF_Point b, DF_Point p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

} // namespace

int iDF_PointInPlacedOutline(DF_Segment* seg, int32_t x, int32_t y, int* on_line) {
    if (on_line != nullptr) *on_line = 0;
    int32_t at_x = 0, at_y = 0, rotation = 0;
    float scale_x = 0, scale_y = 0;
    NameBuffer name;
    if (!DF_ReadInstance(seg, &at_x, &at_y, &rotation, &scale_x, &scale_y, name.data(),
                         name.size()))
        return 0;
    DF_Segment* symbol = DF_FindSegment(seg->file, name.data(), DF_KIND_SYMBOL);
    if (symbol == nullptr) return 0;
    // Applied to a point: scaled, turned, then moved to the instance's position.
    DF_Transform t;
    iDF_TransformInit(&t);
    iDF_TransformTranslate(&t, at_x, at_y);
    iDF_TransformRotate(&t, rotation);
    iDF_TransformScale(&t, scale_x, scale_y);
    const DF_Point p{x, y};
    int side = 0; // of the first line that tells one
    // The symbol may be `seg` itself: its cursor stays on the instance.
    DF_CursorKeeper keep(symbol);
    DF_Rewind(symbol);
    while (DF_NextPrimitive(symbol) != DF_REC_END) {
        std::span<uint8_t> rec = iDF_CursorRecord(symbol);
        if (kind_with_box(rec) != DF_REC_LINE || (rec[0] & DF_HIDDEN_BIT) != 0) continue;
        // The line's own rotation word is not applied: the outline is drawn with the ends.
        DF_Point a = map(&t, point_at(rec, DF_LINE_P0));
        DF_Point b = map(&t, point_at(rec, DF_LINE_P1));
        int s = side_of(a, b, p);
        if (s == 0) {
            // A point on the line's extension beyond its ends lies outside a convex outline, as
            // another line will tell; only a point on the line itself is on the outline.
            if (!between(a, b, p)) continue;
            if (on_line != nullptr) *on_line = 1;
            return 1;
        }
        if (side == 0) side = s;
        else if (s != side) return 0;
    }
    return 1;
}
