// legacy/legacy_decode.cpp -- the decoders of legacy primitive records, the valid area they
// check against, the attribute getters with the legacy palette, and the placement transform.
//
// Sections: valid area; record access; decoders (and whole records); the record at the cursor;
// attribute getters; placement transform.
//
// Every read goes through LegacyCurrentRecord, which hands out the whole record inside the
// loaded file or nothing, and every field is found through the layout of its kind
// (legacy_layout.h); a field is read only after the record is known to hold it.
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
    return rec.empty() ? 0 : iLegacyKindOf(rec.data());
}

// The record at the cursor decoded through the layout of `K`, when it is of that kind; false
// (and `f` meaning nothing) otherwise.
template <int K> bool decode_cursor(const LegacySegment* seg, LegacyRecordFields& f) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    return record_kind(rec) == K && iLegacyDecodeAs<K>(rec, f);
}

// Copies `text` into `out` of `size` bytes, cut to size - 1 and terminated; a null buffer or
// size 0 is skipped.
void copy_text(std::string_view text, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(out, text.data(), n); // an empty view may have no data at all
    out[n] = '\0';
}

int16_t wrap16(int v) {
    return static_cast<int16_t>(v);
}

void put(int16_t* out, int32_t v) {
    if (out != nullptr) *out = wrap16(v);
}

// Checks the coordinate pairs of kind `K` in `f` against the valid area. When all pass and
// `symbol` is set, makes each of them relative to the segment origin. False when a pair lies
// outside.
template <int K> bool place_pairs(const LegacySegment* seg, LegacyRecordFields& f, int symbol) {
    constexpr LegacyKindLayout L = LEGACY_LAYOUT[K];
    for (size_t p = 0; p < L.pairs; ++p)
        if (!LegacyPointValid(static_cast<int16_t>(f.v[L.pair_at[p]]),
                              static_cast<int16_t>(f.v[L.pair_at[p] + 1])))
            return false;
    if (!symbol) return true;
    for (size_t p = 0; p < L.pairs; ++p) {
        f.v[L.pair_at[p]] = wrap16(f.v[L.pair_at[p]] - seg->origin_x);
        f.v[L.pair_at[p] + 1] = wrap16(f.v[L.pair_at[p] + 1] - seg->origin_y);
    }
    return true;
}

// Where a decoder puts fields: `n` of them one after the other from `to` (null: skipped).
struct Out {
    Out(int16_t* p, size_t count = 1) : to(p), n(count) {}
    int16_t* to;
    size_t n;
};

// The record at the cursor of kind `K`, read as every decoder reads it: its pairs checked and,
// with `symbol`, made relative; its fields put through `outs` in record order; its text into
// `text` of `size` bytes. 0 when there is no such record (nothing is written), else 1 when
// every pair lies in the valid area and 0 when one does not.
template <int K>
int read_into(const LegacySegment* seg, int symbol, std::initializer_list<Out> outs,
              char* text = nullptr, size_t size = 0) {
    LegacyRecordFields f;
    if (!decode_cursor<K>(seg, f)) return 0;
    const int rc = place_pairs<K>(seg, f, symbol) ? 1 : 0;
    size_t i = 0;
    for (const Out& out : outs)
        for (size_t k = 0; k < out.n && i < LEGACY_LAYOUT[K].count; ++k, ++i)
            if (out.to != nullptr) out.to[k] = wrap16(f.v[i]);
    copy_text(f.text, text, size);
    return rc;
}

// The decoder of every kind, by kind, for LegacyDecodeRecord; null for a kind without a size.
using KindDecoder = bool (*)(std::span<const uint8_t>, LegacyRecordFields&);

template <size_t K> constexpr KindDecoder decoder_of() {
    if constexpr (LEGACY_LAYOUT[K].sizing == LegacySizing::None) return nullptr;
    else return [](std::span<const uint8_t> rec, LegacyRecordFields& f) {
        return iLegacyDecodeAs<static_cast<int>(K)>(rec, f);
    };
}

constexpr auto KIND_DECODERS = []<size_t... K>(std::index_sequence<K...>) {
    return std::array<KindDecoder, LEGACY_KIND_COUNT>{decoder_of<K>()...};
}(std::make_index_sequence<LEGACY_KIND_COUNT>{});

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
    return read_into<LEGACY_REC_POINT>(seg, symbol, {x, y});
}

int LegacyReadLine(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_into<LEGACY_REC_LINE>(seg, symbol, {x1, y1, x2, y2});
}

int LegacyReadBox6(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_into<LEGACY_REC_BOX6>(seg, symbol, {x1, y1, x2, y2});
}

int LegacyReadBox7(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_into<LEGACY_REC_BOX7>(seg, symbol, {x1, y1, x2, y2});
}

int LegacyReadBox9(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol) {
    return read_into<LEGACY_REC_BOX9>(seg, symbol, {x1, y1, x2, y2});
}

int LegacyReadCircle(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius,
                     int symbol) {
    return read_into<LEGACY_REC_CIRCLE>(seg, symbol, {x, y, radius});
}

int LegacyReadArc(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius,
                  int16_t* start_angle, int16_t* end_angle, int symbol) {
    return read_into<LEGACY_REC_ARC>(seg, symbol, {x, y, radius, start_angle, end_angle});
}

int LegacyReadQuad(const LegacySegment* seg, int16_t* points, int16_t* param, int symbol) {
    return read_into<LEGACY_REC_QUAD>(seg, symbol, {{points, 8}, param});
}

int LegacyReadText(const LegacySegment* seg, int16_t* x, int16_t* y, char* text, size_t size,
                   int symbol) {
    return read_into<LEGACY_REC_TEXT>(seg, symbol, {x, y}, text, size);
}

int LegacyReadKind36(const LegacySegment* seg, int16_t* values, int symbol) {
    return read_into<LEGACY_REC_KIND36>(seg, symbol,
                                        {{values, LEGACY_LAYOUT[LEGACY_REC_KIND36].count}});
}

int LegacyReadInstance(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* angle, char* name,
                       size_t size, int symbol) {
    LegacyRecordFields f;
    if (!decode_cursor<LEGACY_REC_INSTANCE>(seg, f)) return 0;
    int16_t px = wrap16(f.v[LEGACY_INSTANCE_X]);
    int16_t py = wrap16(f.v[LEGACY_INSTANCE_Y]);
    int16_t a = wrap16(f.v[LEGACY_INSTANCE_ANGLE]);
    copy_text(f.text, name, size);
    put(angle, a);
    put(x, px);
    put(y, py);
    if (!LegacyPointValid(px, py)) return 0;

    // The name ends with its NUL inside the record.
    const LegacySegment* sym = LegacyFindSegment(seg->owner, f.text.data(), LEGACY_KIND_SYMBOL);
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

int LegacyDecodeRecord(std::span<const uint8_t> rec, LegacyRecordFields* out) {
    if (out == nullptr || rec.size() < 2) return 0;
    const int kind = iLegacyKindOf(rec.data());
    KindDecoder decode = KIND_DECODERS[static_cast<size_t>(kind)];
    if (decode != nullptr && decode(rec, *out)) return 1;
    iLegacyDecodeHeader(rec.data(), kind, *out);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The record at the cursor

int LegacyRecordKind(const LegacySegment* seg) {
    return record_kind(LegacyCurrentRecord(seg));
}

int LegacyRecordFlags(const LegacySegment* seg) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    return rec.empty() ? 0 : rec[LEGACY_FLAGS_AT];
}

int LegacyIsHidden(const LegacySegment* seg) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(seg);
    if (rec.empty() || record_kind(rec) == LEGACY_REC_END) return 0;
    return iLegacyHiddenBit(rec.data()) ? 1 : 0;
}

int LegacyReadProperty(const LegacySegment* seg, char* name, size_t name_size, char* value,
                       size_t value_size) {
    LegacyRecordFields f;
    if (!decode_cursor<LEGACY_REC_PROPERTY>(seg, f)) return 0;
    size_t eq = f.text.find('=');
    // A text without '=' has no value in the format; it is taken as a name alone.
    std::string_view n = eq == std::string_view::npos ? f.text : f.text.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : f.text.substr(eq + 1);
    copy_text(n, name, name_size);
    copy_text(v, value, value_size);
    return 1;
}

int32_t LegacyReadKind34Value(const LegacySegment* seg) {
    LegacyRecordFields f;
    return decode_cursor<LEGACY_REC_KIND34>(seg, f) ? f.v[LEGACY_VALUE] : 0;
}

int LegacyReadKind41Value(const LegacySegment* seg, int16_t* value) {
    LegacyRecordFields f;
    if (!decode_cursor<LEGACY_REC_KIND41>(seg, f)) return 0;
    put(value, f.v[LEGACY_VALUE]);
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
