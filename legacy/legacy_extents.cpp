// legacy/legacy_extents.cpp -- boxes of legacy records, extents and origins of segments, the
// extents of the drawing, and the drawing properties with the page limits.
//
// Sections: 16-bit boxes; record boxes by kind; segment extents; drawing extents and turning;
// properties.
//
// Symbols place symbols, so measuring a segment can measure others on the way. A small stack
// of the segments being measured travels with every measurement: an instance of a segment on
// that stack (a symbol that places itself, directly or through others) contributes nothing,
// and the stack's fixed depth bounds the recursion for chains that are merely deep. Such a
// cycle is damage of the drawing, which the load has noted already (it reads every symbol's
// instances), so the measuring only has to end.
#include "legacy/legacy_extents.h"

#include <algorithm>
#include <new>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "dfdraw/df.h"
#include "geometry/numeric.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// 16-bit boxes

int16_t wrap16(int v) { return static_cast<int16_t>(v); }

LegacyBox box_of(int left, int top, int right, int bottom) {
    return {wrap16(left), wrap16(top), wrap16(right), wrap16(bottom)};
}

[[gnu::always_inline]] inline void widen(LegacyBox& into, const LegacyBox& by) {
    into.left = std::min(into.left, by.left);
    into.top = std::min(into.top, by.top);
    into.right = std::max(into.right, by.right);
    into.bottom = std::max(into.bottom, by.bottom);
}

void widen_point(LegacyBox& into, int x, int y) {
    widen(into, box_of(x, y, x, y));
}

// A box kept as four sides (left, top, right, bottom), as a segment keeps its boxes.
LegacyBox box_of_sides(const int16_t (&sides)[4]) {
    return {sides[0], sides[1], sides[2], sides[3]};
}

void store_sides(int16_t (&sides)[4], const LegacyBox& box) {
    sides[0] = box.left;
    sides[1] = box.top;
    sides[2] = box.right;
    sides[3] = box.bottom;
}

LegacyBox extents_of(const LegacySegment* seg) { return box_of_sides(seg->extents); }

void set_extents(LegacySegment* seg, const LegacyBox& box) { store_sides(seg->extents, box); }

bool segment_live(const LegacySegment* seg) {
    return iLegacySegmentLive(seg);
}

// The segments being measured, innermost last. Fixed room, so that measuring never allocates
// and the recursion through instances stays within LEGACY_MAX_SYMBOL_DEPTH levels.
struct MeasureStack {
    std::array<const LegacySegment*, LEGACY_MAX_SYMBOL_DEPTH> segs; // the first n are in use
    size_t n = 0;

    bool holds(const LegacySegment* seg) const {
        return std::find(segs.begin(), segs.begin() + n, seg) != segs.begin() + n;
    }
    bool full() const { return n == segs.size(); }
};

int measure_segment(LegacySegment* seg, MeasureStack& stack);

// ---------------------------------------------------------------------------------------------
// Record boxes by kind
//
// Fields are read as stored, through the layouts of legacy_layout.h, not through the decoders:
// those check the valid area and subtract origins, while measuring comes first and needs
// neither (symbol origins are measured before the valid area is known).

// Arc rule: the box around the end points of the quarter-circle pieces the arc falls into,
// not around the arc's extreme points between them. Angles in degrees, counter-clockwise with
// y growing downward.
// The cosine and sine of `angle` degrees as arc_box takes them. Arcs turn through a few
// whole angles over and over, so those of the usual range are computed once; the values are
// those of the same expressions, whatever the angle.
struct Turn {
    double cos, sin;
};

Turn turn_of(int angle) {
    auto exact = [](int a) {
        double rad = a * DF_DEG_TO_RAD;
        return Turn{std::cos(rad), std::sin(rad)};
    };
    constexpr int TABLED = 1440;
    static const std::array<Turn, TABLED> table = [&exact] {
        std::array<Turn, TABLED> t{};
        for (int a = 0; a < TABLED; ++a)
            t[static_cast<size_t>(a)] = exact(a);
        return t;
    }();
    return angle >= 0 && angle < TABLED ? table[static_cast<size_t>(angle)] : exact(angle);
}

LegacyBox arc_box(int16_t x, int16_t y, int16_t r, int16_t a, int16_t b) {
    if (b < a) a = wrap16(a - 360);
    while (a < 0) {
        a = wrap16(a + 360);
        b = wrap16(b + 360);
    }
    auto point = [&](int angle, LegacyBox& into) {
        Turn t = turn_of(angle);
        widen_point(into, x + static_cast<int>(t.cos * r), y - static_cast<int>(t.sin * r));
    };
    LegacyBox box;
    // t is never negative here, so each step moves it to the next multiple of 90.
    for (int t = a; t < b; t = t / 90 * 90 + 90) {
        int lo = std::max(t / 90 * 90, static_cast<int>(a));
        int hi = std::min(t / 90 * 90 + 90, static_cast<int>(b));
        point(lo, box);
        point(hi, box);
    }
    return box;
}

// Text rule: the text's width is its length times the character width, its height the text
// height; text at angle 270 runs downward from (x, y).
// The segment is live: a measurement reads its attribute state directly.
LegacyBox text_box(const LegacySegment* seg, int16_t x, int16_t y, size_t length) {
    int16_t width = wrap16(static_cast<int>(length) * seg->attrs.text_width);
    int16_t height = seg->attrs.text_height;
    if (seg->attrs.text_angle == 270)
        return box_of(x, y, x + height, std::min(y + width, 32767));
    return box_of(x, y - height, std::min(x + width, 32767), y);
}

// Kind-36 rule, fields as stored: type, both points, the spread and the width.
LegacyBox kind36_box(const LegacyRecordFields& f) {
    const int type = f.v[LEGACY_KIND36_TYPE], x1 = f.v[LEGACY_KIND36_X1],
              y1 = f.v[LEGACY_KIND36_Y1], x2 = f.v[LEGACY_KIND36_X2], y2 = f.v[LEGACY_KIND36_Y2],
              dx = f.v[LEGACY_KIND36_DX], dy = f.v[LEGACY_KIND36_DY];
    const int h = f.v[LEGACY_KIND36_WIDTH] / 2;
    if (type == 2)
        return box_of(std::min(x1 + dx - h, x1), std::min(y1, y2), std::max(x1 + dx + h, x1),
                      std::max(y1, y2));
    if (type == 3) {
        int left = std::min(x1, x2), right = std::max(x1, x2);
        int top = std::min(y1, y2), bottom = std::max(y1, y2);
        (dx < 0 ? left : right) += dx;
        (dy < 0 ? top : bottom) += dy;
        return box_of(left, top, right, bottom);
    }
    return box_of(std::min(x1, x2), std::min(y1 + dy - h, y1), std::max(x1, x2),
                  std::max(y1 + dy + h, y1));
}

// Instance rule: the symbol's extents, turned by the instance angle and moved to (x, y), with
// (x, y) itself always inside. False when the symbol has nothing to offer: it does not exist,
// it is being measured already (the instance closes a cycle of symbols placing each other), or
// it would have to be measured deeper than the stack allows.
bool instance_box(LegacySegment* seg, std::span<const uint8_t> rec, MeasureStack& stack,
                  LegacyBox& box) {
    LegacyRecordFields f;
    if (!iLegacyDecodeAs<LEGACY_REC_INSTANCE>(rec, f)) return false;
    // The name ends with its NUL inside the record.
    LegacySegment* sym = LegacyFindSegment(seg->owner, f.text.data(), LEGACY_KIND_SYMBOL);
    if (sym == nullptr || stack.holds(sym)) return false;
    if (sym->extents_pending && stack.full()) return false;
    measure_segment(sym, stack);

    LegacyBox copy = extents_of(sym);
    const int turn = f.v[LEGACY_INSTANCE_ANGLE] % 360;
    // A symbol without measured records keeps the empty box: turning it would make a box of
    // nearly the whole coordinate range, where unturned it adds the placement point alone.
    const LegacyBox empty;
    bool is_empty = copy.left == empty.left && copy.top == empty.top &&
                    copy.right == empty.right && copy.bottom == empty.bottom;
    if (turn != 0 && !is_empty) {
        bool known = false;
        for (const auto& [angle, b] : sym->turned_extents)
            if (angle == turn) {
                copy = LegacyBox{b[0], b[1], b[2], b[3]};
                known = true;
                break;
            }
        if (!known) {
            LegacyRotateBox(&copy, turn);
            try {
                sym->turned_extents.push_back({turn, {copy.left, copy.top, copy.right, copy.bottom}});
            } catch (const std::bad_alloc&) {
                // measured again next time
            }
        }
    }
    const int x = f.v[LEGACY_INSTANCE_X], y = f.v[LEGACY_INSTANCE_Y];
    box = box_of(std::min(copy.left + x, x), std::min(copy.top + y, y),
                 std::max(copy.right + x, x), std::max(copy.bottom + y, y));
    return true;
}

int record_extents(LegacySegment* seg, std::span<const uint8_t> rec, LegacyBox* out,
                   MeasureStack& stack) {
    if (out == nullptr || rec.size() < 2) return 0;
    LegacyRecordFields f;
    LegacyBox box;
    switch (iLegacyKindOf(rec.data())) {
    case LEGACY_REC_POINT:
        if (!iLegacyDecodeAs<LEGACY_REC_POINT>(rec, f)) return 0;
        box = box_of(f.x(0), f.y(0), f.x(0), f.y(0));
        break;
    case LEGACY_REC_LINE: {
        if (!iLegacyDecodeAs<LEGACY_REC_LINE>(rec, f)) return 0;
        const int w = seg->attrs.line_weight;
        const int x1 = f.v[LEGACY_LINE_X1], y1 = f.v[LEGACY_LINE_Y1];
        const int x2 = f.v[LEGACY_LINE_X2], y2 = f.v[LEGACY_LINE_Y2];
        box = box_of(std::min(x1, x2) - w, std::min(y1, y2) - w, std::max(x1, x2) + w,
                     std::max(y1, y2) + w);
        break;
    }
    case LEGACY_REC_BOX6:
    case LEGACY_REC_BOX7:
    case LEGACY_REC_BOX9:
        // Taken as stored: the corners are not put in order. The three share one layout.
        static_assert(LEGACY_LAYOUT[LEGACY_REC_BOX7] == LEGACY_LAYOUT[LEGACY_REC_BOX6] &&
                      LEGACY_LAYOUT[LEGACY_REC_BOX9] == LEGACY_LAYOUT[LEGACY_REC_BOX6]);
        if (!iLegacyDecodeAs<LEGACY_REC_BOX6>(rec, f)) return 0;
        box = box_of(f.x(0), f.y(0), f.x(1), f.y(1)); // the two corners
        break;
    case LEGACY_REC_CIRCLE: {
        if (!iLegacyDecodeAs<LEGACY_REC_CIRCLE>(rec, f)) return 0;
        const int x = f.v[LEGACY_CIRCLE_X], y = f.v[LEGACY_CIRCLE_Y], r = f.v[LEGACY_CIRCLE_RADIUS];
        box = box_of(x - r, y - r, x + r, y + r);
        break;
    }
    case LEGACY_REC_ARC:
        if (!iLegacyDecodeAs<LEGACY_REC_ARC>(rec, f)) return 0;
        box = arc_box(static_cast<int16_t>(f.v[LEGACY_ARC_X]),
                      static_cast<int16_t>(f.v[LEGACY_ARC_Y]),
                      static_cast<int16_t>(f.v[LEGACY_ARC_RADIUS]),
                      static_cast<int16_t>(f.v[LEGACY_ARC_START]),
                      static_cast<int16_t>(f.v[LEGACY_ARC_END]));
        break;
    case LEGACY_REC_QUAD:
        // The four points alone: the parameter after them takes no part.
        if (!iLegacyDecodeAs<LEGACY_REC_QUAD, LEGACY_QUAD_PARAM>(rec, f)) return 0;
        for (size_t p = 0; p < LEGACY_LAYOUT[LEGACY_REC_QUAD].pairs; ++p)
            widen_point(box, f.x(p), f.y(p));
        break;
    case LEGACY_REC_TEXT:
        if (!iLegacyDecodeAs<LEGACY_REC_TEXT>(rec, f)) return 0;
        box = text_box(seg, static_cast<int16_t>(f.v[LEGACY_TEXT_X]),
                       static_cast<int16_t>(f.v[LEGACY_TEXT_Y]), f.text.size());
        break;
    case LEGACY_REC_INSTANCE:
        if (!instance_box(seg, rec, stack, box)) return 0;
        break;
    case LEGACY_REC_KIND36:
        // Up to the width: the last parameter takes no part.
        if (!iLegacyDecodeAs<LEGACY_REC_KIND36, LEGACY_KIND36_P20>(rec, f)) return 0;
        box = kind36_box(f);
        break;
    default:
        return 0;
    }
    *out = box;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Segment extents

// The extents of `seg` from what the load measured: its premeasured box widened by its
// instances, measured now.
LegacyBox premeasured_extents(LegacySegment* seg, MeasureStack& stack) {
    LegacyBox extents = box_of_sides(seg->premeasured_box);
    const std::vector<uint8_t>& bytes = seg->owner->bytes;
    for (uint32_t at : seg->instance_offsets) {
        size_t room = LEGACY_BLOCK_SIZE - at % LEGACY_BLOCK_SIZE;
        uint32_t size = at < bytes.size() ? LegacyRecordSize(bytes.data() + at, room) : 0;
        LegacyBox box;
        if (size != 0 && record_extents(seg, {bytes.data() + at, size}, &box, stack))
            widen(extents, box);
    }
    std::vector<uint32_t>().swap(seg->instance_offsets);
    seg->premeasured = false;
    return extents;
}

// Measures `seg` when pending (it must not be on the stack, and the stack must have room),
// then sets its origin.
int measure_segment(LegacySegment* seg, MeasureStack& stack) {
    if (seg->extents_pending && seg->premeasured) {
        assert(!stack.holds(seg) && !stack.full());
        stack.segs[stack.n++] = seg;
        set_extents(seg, premeasured_extents(seg, stack));
        seg->extents_pending = false;
        --stack.n;
    }
    if (seg->extents_pending) {
        assert(!stack.holds(seg) && !stack.full());
        stack.segs[stack.n++] = seg;

        // The caller's place in the stream comes back afterwards; the walk's bookkeeping (ended
        // walk, move count) goes with it.
        seg->saved_cursor = seg->cursor;
        seg->saved_record = seg->record_number;
        seg->saved_attrs = std::move(seg->attrs);
        const bool saved_at_end = seg->at_end;
        const uint64_t saved_moves = seg->moves;
        std::map<uint32_t, uint32_t> saved_stretches = std::move(seg->stretches);
        const uint32_t saved_stretch_start = seg->stretch_start;

        LegacyBox extents;
        LegacyRewind(seg);
        while (LegacyNextRecord(seg) != LEGACY_REC_END) {
            std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
            if (rec.empty() || iLegacyHiddenBit(rec.data())) continue; // unreadable, or hidden
            LegacyBox box;
            if (record_extents(seg, rec, &box, stack)) widen(extents, box);
        }
        set_extents(seg, extents);

        seg->end_attrs = std::move(seg->attrs);
        seg->attrs = std::move(seg->saved_attrs);
        seg->saved_attrs = LegacyAttributes{}; // releases a held attribute-33 text
        seg->cursor = seg->saved_cursor;
        seg->record_number = seg->saved_record;
        seg->at_end = saved_at_end;
        seg->moves = saved_moves;
        seg->stretches = std::move(saved_stretches);
        seg->stretch_start = saved_stretch_start;
        seg->extents_pending = false;
        --stack.n;
    }
    seg->origin_x = wrap16((seg->extents[0] + seg->extents[2]) / 2);
    seg->origin_y = wrap16((seg->extents[1] + seg->extents[3]) / 2);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Properties

// Property `key` of `name` + "." + `part`, as LegacyGetIntProperty reads it. A key longer than
// a stored name can be never matches (names are compared cut to their limit) and reads as 0.
int16_t rect_part(LegacyFile* file, const char* name, const char* part) {
    char key[LEGACY_PROPERTY_NAME_MAX + 1];
    const size_t n = std::strlen(name), m = std::strlen(part);
    if (n > LEGACY_PROPERTY_NAME_MAX || m + 1 > LEGACY_PROPERTY_NAME_MAX - n) return 0;
    std::memcpy(key, name, n);
    key[n] = '.';
    std::memcpy(key + n + 1, part, m + 1);
    return LegacyGetIntProperty(file, key);
}

// The decimal value at the start of `text` as atoi reads it: leading white space, an optional
// sign, digits. A value beyond the int range is held at the range's end.
int32_t decimal_value(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= INT32_MAX) v = v * 10 + (*p - '0');
    v = negative ? -v : v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Extents

bool iLegacyPremeasure(LegacySegment* seg, uint32_t offset, std::span<const uint8_t> rec) {
    if (iLegacyKindOf(rec.data()) == LEGACY_REC_INSTANCE) {
        try {
            seg->instance_offsets.push_back(offset);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Every other kind is measured from its own fields and the attribute state alone.
    MeasureStack stack;
    LegacyBox box;
    if (record_extents(seg, rec, &box, stack)) {
        LegacyBox into = box_of_sides(seg->premeasured_box);
        widen(into, box);
        store_sides(seg->premeasured_box, into);
    }
    return true;
}

int LegacySegmentExtents(LegacySegment* seg) {
    if (!segment_live(seg)) return 0;
    MeasureStack stack;
    return measure_segment(seg, stack);
}

int LegacyRecordExtents(LegacySegment* seg, std::span<const uint8_t> record, LegacyBox* box) {
    if (!segment_live(seg)) return 0;
    MeasureStack stack;
    return record_extents(seg, record, box, stack);
}

int LegacyDrawingExtents(LegacyFile* file, int16_t* top, int16_t* left, int16_t* right,
                         int16_t* bottom) {
    if (!LegacyCheckFile(file)) return 0;
    if (top == nullptr || left == nullptr || right == nullptr || bottom == nullptr) return 0;
    LegacyBox box{*left, *top, *right, *bottom};
    for (LegacySegment* seg = LegacyNextSegment(file, nullptr, LEGACY_KIND_LAYER); seg;
         seg = LegacyNextSegment(file, seg, LEGACY_KIND_LAYER)) {
        LegacySegmentExtents(seg);
        widen(box, extents_of(seg));
    }
    *top = box.top;
    *left = box.left;
    *right = box.right;
    *bottom = box.bottom;
    return 1;
}

void LegacyRotateBox(LegacyBox* box, int angle) {
    if (box == nullptr || wrap16(angle) == 0) return;
    const float rad = static_cast<float>(wrap16(angle) / DF_DEG_PER_RAD);
    const float s = std::sin(rad);
    const float c = std::cos(rad);
    const int corners[4][2] = {
        {box->left, box->bottom}, {box->right, box->bottom}, {box->right, box->top},
        {box->left, box->top}};
    LegacyBox turned;
    for (const auto& corner : corners) {
        const float px = static_cast<float>(corner[0]);
        const float py = static_cast<float>(corner[1]);
        widen_point(turned, static_cast<int>(c * px + s * py), static_cast<int>(c * py - s * px));
    }
    *box = turned;
}

// ---------------------------------------------------------------------------------------------
// Properties

char* LegacyGetProperty(LegacyFile* file, const char* key, char* buffer, size_t size) {
    const bool has_room = buffer != nullptr && size > 0;
    if (has_room) buffer[0] = '\0';
    LegacySegment* attrs = LegacyFindSegment(file, LEGACY_ATTRIBUTES_SEGMENT, LEGACY_KIND_SYSTEM);
    if (attrs == nullptr) return buffer;

    char name[LEGACY_PROPERTY_NAME_MAX + 1];
    char value[LEGACY_PROPERTY_VALUE_MAX + 1];
    bool found = false;
    LegacyRewind(attrs);
    while (key != nullptr && LegacyNextRecord(attrs) != LEGACY_REC_END) {
        if (!LegacyReadProperty(attrs, name, sizeof name, value, sizeof value)) continue;
        // strcmp compares bytes as unsigned char: byte order, the order the names are kept in.
        const int order = std::strcmp(name, key);
        if (order < 0) continue;
        found = order == 0;
        break;
    }
    if (!found) {
        DF_Error = DF_ERR_NO_PROPERTY;
        return buffer;
    }
    if (has_room) {
        const size_t n = std::min(std::strlen(value), size - 1);
        std::memcpy(buffer, value, n);
        buffer[n] = '\0';
    }
    return buffer;
}

int16_t LegacyGetIntProperty(LegacyFile* file, const char* key) {
    const int32_t remembered = DF_Error;
    DF_Error = DF_ERR_NONE;
    char text[LEGACY_PROPERTY_VALUE_MAX + 1];
    LegacyGetProperty(file, key, text, sizeof text);
    if (DF_Error == DF_ERR_NONE) return wrap16(decimal_value(text));
    if (DF_Error == DF_ERR_NO_PROPERTY) DF_Error = remembered;
    return 0;
}

int LegacyGetRectProperty(LegacyFile* file, const char* name, LegacyBox* box) {
    if (name == nullptr) name = "";
    const int16_t top = rect_part(file, name, "top");
    const int16_t left = rect_part(file, name, "left");
    const int16_t right = rect_part(file, name, "right");
    const int16_t bottom = rect_part(file, name, "bottom");
    if (box != nullptr) *box = {left, std::min(top, bottom), right, std::max(top, bottom)};
    return 1;
}

int LegacyGetLimits(LegacyFile* file, int16_t* left, int16_t* top, int16_t* right,
                    int16_t* bottom) {
    LegacyBox limits;
    LegacyGetRectProperty(file, LEGACY_LIMITS_PROPERTY, &limits);
    if (left != nullptr) *left = limits.left;
    if (top != nullptr) *top = limits.top;
    if (right != nullptr) *right = limits.right;
    if (bottom != nullptr) *bottom = limits.bottom;
    return 1;
}
