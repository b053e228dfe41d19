// legacy/legacy_decode.cpp -- the decoders of legacy primitive records, the valid area they
// check against, the attribute getters with the legacy palette, and the placement transform.
//
// Sections: valid area; record access; decoders; the record at the cursor; attribute getters;
// placement transform.
//
// Every read goes through LegacyCurrentRecord, which hands out the whole record inside the
// loaded file or nothing; a field is read only after the record is known to hold it.
#include "legacy/legacy_decode.h"
#include "legacy/legacy_internal.h"

#include "geometry/numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/endian.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Valid area

// Set by the conversion run before any record is decoded; read by every decoder. Each thread
// has its own, so that conversions on different threads keep their own areas.
thread_local LegacyRect g_valid_area;

// ---------------------------------------------------------------------------------------------
// Record access

// Legacy palette, colour number to 0x00BBGGRR.
constexpr int32_t LEGACY_PALETTE[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x0000c0, 0x800080, 0x004080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

bool segment_live(const LegacySegment* seg) {
    return iLegacySegmentLive(seg);
}

int record_kind(std::span<const uint8_t> rec) {
    return rec.empty() ? 0 : rec[0] & 0x3f;
}

// The record at the cursor when it is of `kind` and holds at least `need` bytes; else empty.
std::span<const uint8_t> record_of(const LegacySegment* seg, int kind, size_t need) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    if (rec.size() < need || record_kind(rec) != kind) return {};
    return rec;
}

// The first `n` 16-bit fields of the record at the cursor (from offset 2) into `v`, when the
// record is of `kind`. False (and `v` untouched) otherwise.
bool read_fields(const LegacySegment* seg, int kind, size_t n, int16_t* v) {
    std::span<const uint8_t> rec = record_of(seg, kind, 2 + 2 * n);
    if (rec.empty()) return false;
    for (size_t i = 0; i < n; ++i)
        v[i] = load_i16(rec.data() + 2 + 2 * i);
    return true;
}

// The text from `at` to its NUL or the end of the record (the cursor's record always ends with
// the NUL of a text kind).
std::string_view text_at(std::span<const uint8_t> rec, size_t at) {
    if (at >= rec.size()) return {};
    const char* s = reinterpret_cast<const char*>(rec.data() + at);
    return {s, strnlen(s, rec.size() - at)};
}

// Copies `text` into `out` of `size` bytes, cut to size - 1 and terminated; a null buffer or
// size 0 is skipped.
void copy_text(std::string_view text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(out, text.data(), n); // an empty view may have no data at all
    out[n] = '\0';
}

void put(int16_t* out, int16_t v) {
    if (out != nullptr) *out = v;
}

int16_t wrap16(int v) {
    return static_cast<int16_t>(v);
}

// Checks the pairs of `v` that start at the indexes in `pairs` (x at i, y at i + 1) against the
// valid area. When all pass and `symbol` is set, makes each of them relative to the segment
// origin. False when a pair lies outside.
bool place_pairs(const LegacySegment* seg, int16_t* v, std::initializer_list<size_t> pairs,
                 int symbol) {
    for (size_t i : pairs)
        if (!LegacyPointValid(v[i], v[i + 1])) return false;
    if (!symbol) return true;
    for (size_t i : pairs) {
        v[i] = wrap16(v[i] - seg->origin_x);
        v[i + 1] = wrap16(v[i + 1] - seg->origin_y);
    }
    return true;
}

// The two-corner records (line and the three boxes) share one layout.
int read_two_points(const LegacySegment* seg, int kind, int16_t* x1, int16_t* y1, int16_t* x2,
                    int16_t* y2, int symbol) {
    int16_t v[4];
    if (!read_fields(seg, kind, 4, v)) return 0;
    int rc = place_pairs(seg, v, {0, 2}, symbol) ? 1 : 0;
    put(x1, v[0]);
    put(y1, v[1]);
    put(x2, v[2]);
    put(y2, v[3]);
    return rc;
}

// The segment's current attribute state, or null for a segment that is not live.
const LegacyAttributes* attrs_of(const LegacySegment* seg) {
    return segment_live(seg) ? &seg->attrs : nullptr;
}

// Palette colour of a colour number. A number outside 0..15 has no colour in the format; it
// reads as black (0x000000), the colour of number 0.
int32_t palette_color(int16_t number) {
    if (number < 0 || number > 15) return 0x000000;
    return LEGACY_PALETTE[number];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Valid area

void LegacySetValidArea(const LegacyRect* area) {
    if (area != nullptr) g_valid_area = *area;
}

void LegacyGetValidArea(LegacyRect* area) {
    if (area != nullptr) *area = g_valid_area;
}

int LegacyPointValid(int16_t x, int16_t y) {
    int32_t px = x, py = y;
    return px >= 0 && py >= 0 && px <= g_valid_area.right && py <= g_valid_area.bottom;
}

// ---------------------------------------------------------------------------------------------
// Decoders

int LegacyReadPoint(const LegacySegment* seg, int16_t* x, int16_t* y, int symbol) {
    int16_t v[2];
    if (!read_fields(seg, LEGACY_REC_POINT, 2, v)) return 0;
    int rc = place_pairs(seg, v, {0}, symbol) ? 1 : 0;
    put(x, v[0]);
    put(y, v[1]);
    return rc;
}

int LegacyReadLine(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_two_points(seg, LEGACY_REC_LINE, x1, y1, x2, y2, symbol);
}

int LegacyReadBox6(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_two_points(seg, LEGACY_REC_BOX6, x1, y1, x2, y2, symbol);
}

int LegacyReadBox7(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_two_points(seg, LEGACY_REC_BOX7, x1, y1, x2, y2, symbol);
}

int LegacyReadBox9(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_two_points(seg, LEGACY_REC_BOX9, x1, y1, x2, y2, symbol);
}

int LegacyReadCircle(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius,
                     int symbol) {
    int16_t v[3];
    if (!read_fields(seg, LEGACY_REC_CIRCLE, 3, v)) return 0;
    int rc = place_pairs(seg, v, {0}, symbol) ? 1 : 0;
    put(x, v[0]);
    put(y, v[1]);
    put(radius, v[2]);
    return rc;
}

int LegacyReadArc(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius,
                  int16_t* start_angle, int16_t* end_angle, int symbol) {
    int16_t v[5];
    if (!read_fields(seg, LEGACY_REC_ARC, 5, v)) return 0;
    int rc = place_pairs(seg, v, {0}, symbol) ? 1 : 0;
    put(x, v[0]);
    put(y, v[1]);
    put(radius, v[2]);
    put(start_angle, v[3]);
    put(end_angle, v[4]);
    return rc;
}

int LegacyReadQuad(const LegacySegment* seg, int16_t* points, int16_t* param, int symbol) {
    int16_t v[9];
    if (!read_fields(seg, LEGACY_REC_QUAD, 9, v)) return 0;
    int rc = place_pairs(seg, v, {0, 2, 4, 6}, symbol) ? 1 : 0;
    if (points != nullptr) std::memcpy(points, v, 8 * sizeof v[0]);
    put(param, v[8]);
    return rc;
}

int LegacyReadText(const LegacySegment* seg, int16_t* x, int16_t* y, char* text, size_t size,
                   int symbol) {
    std::span<const uint8_t> rec = record_of(seg, LEGACY_REC_TEXT, 7);
    if (rec.empty()) return 0;
    int16_t v[2] = {load_i16(rec.data() + 2), load_i16(rec.data() + 4)};
    copy_text(text_at(rec, 6), text, size);
    int rc = place_pairs(seg, v, {0}, symbol) ? 1 : 0;
    put(x, v[0]);
    put(y, v[1]);
    return rc;
}

int LegacyReadKind36(const LegacySegment* seg, int16_t* values, int symbol) {
    int16_t v[10];
    if (!read_fields(seg, LEGACY_REC_KIND36, 10, v)) return 0;
    int rc = place_pairs(seg, v, {1, 3, 5}, symbol) ? 1 : 0;
    if (values != nullptr) std::memcpy(values, v, sizeof v);
    return rc;
}

int LegacyReadInstance(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* angle, char* name,
                       size_t size, int symbol) {
    std::span<const uint8_t> rec = record_of(seg, LEGACY_REC_INSTANCE, 13);
    if (rec.empty()) return 0;
    int16_t px = load_i16(rec.data() + 2);
    int16_t py = load_i16(rec.data() + 4);
    int16_t a = load_i16(rec.data() + 6);
    std::string symbol_name(text_at(rec, 12));
    copy_text(symbol_name, name, size);
    put(angle, a);
    put(x, px);
    put(y, py);
    if (!LegacyPointValid(px, py)) return 0;

    const LegacySegment* sym =
        LegacyFindSegment(seg->owner, symbol_name.c_str(), LEGACY_KIND_SYMBOL);
    if (sym == nullptr) return 0;
    if (symbol) {
        // Inside a symbol the position is relative to the own origin, and the placed symbol's
        // records are relative to its origin.
        px = wrap16(px - wrap16(seg->origin_x - sym->origin_x));
        py = wrap16(py - wrap16(seg->origin_y - sym->origin_y));
    } else if (a != 0) {
        LegacyTransform t;
        LegacyTransformInit(&t);
        LegacyTransformTranslate(&t, px, py);
        LegacyTransformRotate(&t, a);
        px = sym->origin_x;
        py = sym->origin_y;
        LegacyTransformApply(&t, &px, &py);
    } else {
        px = wrap16(px + sym->origin_x);
        py = wrap16(py + sym->origin_y);
    }
    put(x, px);
    put(y, py);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The record at the cursor

int LegacyRecordKind(const LegacySegment* seg) {
    return record_kind(LegacyCurrentRecord(seg));
}

int LegacyRecordFlags(const LegacySegment* seg) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    return rec.empty() ? 0 : rec[1];
}

int LegacyIsHidden(const LegacySegment* seg) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    if (rec.empty() || record_kind(rec) == LEGACY_REC_END) return 0;
    return (rec[0] & 0x80) ? 1 : 0;
}

int LegacyReadProperty(const LegacySegment* seg, char* name, size_t name_size, char* value,
                       size_t value_size) {
    std::span<const uint8_t> rec = record_of(seg, LEGACY_REC_PROPERTY, 3);
    if (rec.empty()) return 0;
    std::string_view text = text_at(rec, 2);
    size_t eq = text.find('=');
    // A text without '=' has no value in the format; it is taken as a name alone.
    std::string_view n = eq == std::string_view::npos ? text : text.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : text.substr(eq + 1);
    copy_text(n, name, name_size);
    copy_text(v, value, value_size);
    return 1;
}

int32_t LegacyReadKind34Value(const LegacySegment* seg) {
    std::span<const uint8_t> rec = record_of(seg, LEGACY_REC_KIND34, 6);
    return rec.empty() ? 0 : load_i32(rec.data() + 2);
}

int LegacyReadKind41Value(const LegacySegment* seg, int16_t* value) {
    std::span<const uint8_t> rec = record_of(seg, LEGACY_REC_KIND41, 4);
    if (rec.empty()) return 0;
    put(value, load_i16(rec.data() + 2));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Attribute getters

namespace {

// A field of the segment's attribute state; 0 for a null or dead segment.
template <typename T> T field(const LegacySegment* seg, T LegacyAttributes::*member) {
    const LegacyAttributes* a = attrs_of(seg);
    return a ? a->*member : T{};
}

// A text field of the attribute state into the caller's buffer; empty for a dead segment.
template <size_t N>
char* field_text(const LegacySegment* seg, std::array<char, N> LegacyAttributes::*member, char* buf,
                 size_t size) {
    const LegacyAttributes* a = attrs_of(seg);
    const std::array<char, N>* text = a ? &(a->*member) : nullptr;
    copy_text(text ? std::string_view(text->data(), strnlen(text->data(), N)) : std::string_view{},
              buf, size);
    return buf;
}

} // namespace

int16_t LegacyGetAttr20(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr20);
}

int16_t LegacyGetAttr21(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr21);
}

int16_t LegacyGetTextHeight(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::text_height);
}

int16_t LegacyGetTextWidth(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::text_width);
}

int32_t LegacyGetColor(const LegacySegment* seg) {
    const LegacyAttributes* a = attrs_of(seg);
    return a ? palette_color(a->color) : -1;
}

int16_t LegacyGetLineStyle(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::line_style);
}

int16_t LegacyGetLineWeight(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::line_weight);
}

int16_t LegacyGetFill(const LegacySegment* seg, int32_t* color) {
    const LegacyAttributes* a = attrs_of(seg);
    if (color != nullptr) *color = a ? palette_color(a->fill_color) : -1;
    return a ? a->fill_style : 0;
}

int32_t LegacyGetAttr28(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr28);
}

char* LegacyGetAttr29(const LegacySegment* seg, char* buf, size_t size) {
    return field_text(seg, &LegacyAttributes::attr29, buf, size);
}

int32_t LegacyGetAttr30(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr30);
}

char* LegacyGetAttr31(const LegacySegment* seg, char* buf, size_t size) {
    return field_text(seg, &LegacyAttributes::attr31, buf, size);
}

int16_t LegacyGetTextAngle(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::text_angle);
}

uint16_t LegacyGetAttr43(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr43);
}

int32_t LegacyGetAttr44(const LegacySegment* seg) {
    return field(seg, &LegacyAttributes::attr44);
}

// ---------------------------------------------------------------------------------------------
// Placement transform

void LegacyTransformInit(LegacyTransform* t) {
    if (t != nullptr) *t = LegacyTransform{};
}

void LegacyTransformTranslate(LegacyTransform* t, double x, double y) {
    if (t == nullptr) return;
    t->tx += t->m11 * x + t->m12 * y;
    t->ty += t->m22 * y + t->m21 * x;
}

void LegacyTransformRotate(LegacyTransform* t, int16_t angle) {
    if (t == nullptr) return;
    int a = angle % 360;
    if (a < 0) a += 360;
    if (a == 0) return;
    iDF_TurnMatrix(t->m11, t->m12, t->m21, t->m22, a);
    t->angle = wrap16(t->angle + a);
}

void LegacyTransformApply(const LegacyTransform* t, int16_t* x, int16_t* y) {
    if (t == nullptr || x == nullptr || y == nullptr) return;
    double px = *x, py = *y;
    double X, Y;
    if (t->angle == 0) {
        X = t->m11 * px + t->tx;
        Y = t->m22 * py + t->ty;
    } else {
        X = t->m11 * px + t->m12 * py + t->tx;
        Y = t->m21 * px + t->m22 * py + t->ty;
    }
    auto limit = [](double v) { return v > 32767.0 ? 32767.0 : v < -32767.0 ? -32767.0 : v; };
    *x = static_cast<int16_t>(LegacyRound(limit(X)));
    *y = static_cast<int16_t>(LegacyRound(limit(Y)));
}

int32_t LegacyRound(double v) {
    if (std::isnan(v)) return 0;
    double c = std::ceil(v);
    double r = c - v < 0.5 ? c : std::floor(v);
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}
