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
#include "platform/endian.h"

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
// Fields are read as stored (layouts in legacy_decode.h), not through the decoders: those
// check the valid area and subtract origins, while measuring comes first and needs neither
// (symbol origins are measured before the valid area is known).

// The first `n` 16-bit fields (from offset 2) of `rec` into `v`; false when the record is too
// short to hold them.
bool read_fields(std::span<const uint8_t> rec, size_t n, int16_t* v) {
    if (rec.size() < 2 + 2 * n) return false;
    for (size_t i = 0; i < n; ++i)
        v[i] = load_i16(rec.data() + 2 + 2 * i);
    return true;
}

// Length of the text at `at`, up to its NUL; false when the record holds no NUL there.
bool text_length(std::span<const uint8_t> rec, size_t at, size_t& length) {
    if (rec.size() <= at) return false;
    const void* nul = std::memchr(rec.data() + at, 0, rec.size() - at);
    if (nul == nullptr) return false;
    length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (rec.data() + at));
    return true;
}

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

// Kind-36 rule, fields as stored: type, x1, y1, x2, y2, dx, dy, (parameter), width.
LegacyBox kind36_box(const int16_t* v) {
    const int type = v[0], x1 = v[1], y1 = v[2], x2 = v[3], y2 = v[4], dx = v[5], dy = v[6];
    const int h = v[8] / 2;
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
    int16_t v[3];
    size_t length = 0;
    if (!read_fields(rec, 3, v) || !text_length(rec, 12, length)) return false;
    const char* name = reinterpret_cast<const char*>(rec.data() + 12); // ends inside the record
    LegacySegment* sym = LegacyFindSegment(seg->owner, name, LEGACY_KIND_SYMBOL);
    if (sym == nullptr || stack.holds(sym)) return false;
    if (sym->extents_pending && stack.full()) return false;
    measure_segment(sym, stack);

    LegacyBox copy = extents_of(sym);
    const int turn = v[2] % 360;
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
    const int x = v[0], y = v[1];
    box = box_of(std::min(copy.left + x, x), std::min(copy.top + y, y),
                 std::max(copy.right + x, x), std::max(copy.bottom + y, y));
    return true;
}

int record_extents(LegacySegment* seg, std::span<const uint8_t> rec, LegacyBox* out,
                   MeasureStack& stack) {
    if (out == nullptr || rec.size() < 2) return 0;
    int16_t v[10];
    LegacyBox box;
    switch (rec[0] & 0x3f) {
    case LEGACY_REC_POINT:
        if (!read_fields(rec, 2, v)) return 0;
        box = box_of(v[0], v[1], v[0], v[1]);
        break;
    case LEGACY_REC_LINE: {
        if (!read_fields(rec, 4, v)) return 0;
        const int w = seg->attrs.line_weight;
        box = box_of(std::min(v[0], v[2]) - w, std::min(v[1], v[3]) - w,
                     std::max(v[0], v[2]) + w, std::max(v[1], v[3]) + w);
        break;
    }
    case LEGACY_REC_BOX6:
    case LEGACY_REC_BOX7:
    case LEGACY_REC_BOX9:
        // Taken as stored: the corners are not put in order.
        if (!read_fields(rec, 4, v)) return 0;
        box = box_of(v[0], v[1], v[2], v[3]);
        break;
    case LEGACY_REC_CIRCLE:
        if (!read_fields(rec, 3, v)) return 0;
        box = box_of(v[0] - v[2], v[1] - v[2], v[0] + v[2], v[1] + v[2]);
        break;
    case LEGACY_REC_ARC:
        if (!read_fields(rec, 5, v)) return 0;
        box = arc_box(v[0], v[1], v[2], v[3], v[4]);
        break;
    case LEGACY_REC_QUAD:
        if (!read_fields(rec, 8, v)) return 0;
        for (int i = 0; i < 8; i += 2)
            widen_point(box, v[i], v[i + 1]);
        break;
    case LEGACY_REC_TEXT: {
        size_t length = 0;
        if (!read_fields(rec, 2, v) || !text_length(rec, 6, length)) return 0;
        box = text_box(seg, v[0], v[1], length);
        break;
    }
    case LEGACY_REC_INSTANCE:
        if (!instance_box(seg, rec, stack, box)) return 0;
        break;
    case LEGACY_REC_KIND36:
        if (!read_fields(rec, 9, v)) return 0;
        box = kind36_box(v);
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
            if (rec.empty() || (rec[0] & 0x80) != 0) continue; // unreadable, or hidden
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
    if ((rec[0] & 0x3f) == LEGACY_REC_INSTANCE) {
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
