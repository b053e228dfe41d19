// legacy/legacy_layout.h -- the layout of every legacy record kind, written once: how big a record
// of the kind is (a fixed size, or the bytes up to the NUL of the text that ends it), which
// fields it holds where, which of them are coordinate pairs, and the text it ends with. Every
// reader of legacy records goes through this table: the size measuring and the load's walk,
// the attribute records of a walk, the decoders, the extents, and whoever decodes a record
// whole (LegacyDecodeRecord in legacy_decode.h).
//
// The table is constexpr, so a reader that knows the kind it reads takes the offsets at compile
// time (iLegacyField, iLegacyDecodeAs): the walk and the conversion read exactly the bytes they
// read when every offset was written out by hand.
//
// Not installed; legacy_decode.h includes it for the conversion and the drawing reader.
#ifndef DF_LEGACY_LEGACY_LAYOUT_H
#define DF_LEGACY_LEGACY_LAYOUT_H

#ifndef DF_BUILDING_LIBRARY
#error "legacy/legacy_layout.h is internal to the drawing-file library"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "legacy/legacy_internal.h"
#include "platform/endian.h"

// ---------------------------------------------------------------------------------------------
// The header word, at offset 0 of every record: bits 0-5 kind, bit 6 unused, bit 7 hidden
// (meaningless on an end record), bits 8-15 the flags byte.

inline constexpr uint8_t LEGACY_KIND_MASK = 0x3f;
inline constexpr uint8_t LEGACY_HIDDEN_BIT = 0x80;
inline constexpr size_t LEGACY_FLAGS_AT = 1;
inline constexpr size_t LEGACY_KIND_COUNT = 64; // every value of the six kind bits

[[gnu::always_inline]] inline int iLegacyKindOf(const uint8_t* rec) {
    return rec[0] & LEGACY_KIND_MASK;
}
[[gnu::always_inline]] inline bool iLegacyHiddenBit(const uint8_t* rec) {
    return (rec[0] & LEGACY_HIDDEN_BIT) != 0;
}

// ---------------------------------------------------------------------------------------------
// Record kinds (1 link, 2 end and 3 directory entry are in legacy.h)

inline constexpr int LEGACY_REC_POINT = 4;
inline constexpr int LEGACY_REC_LINE = 5;
inline constexpr int LEGACY_REC_BOX6 = 6;
inline constexpr int LEGACY_REC_BOX7 = 7;
inline constexpr int LEGACY_REC_CIRCLE = 8;
inline constexpr int LEGACY_REC_BOX9 = 9;
inline constexpr int LEGACY_REC_ARC = 10;
inline constexpr int LEGACY_REC_QUAD = 12;
inline constexpr int LEGACY_REC_TEXT = 13;
inline constexpr int LEGACY_REC_INSTANCE = 14;
inline constexpr int LEGACY_REC_PROPERTY = 32;
inline constexpr int LEGACY_REC_KIND34 = 34;
inline constexpr int LEGACY_REC_KIND36 = 36;
inline constexpr int LEGACY_REC_KIND41 = 41;

// Attribute records: each sets a part of the attribute state of a walk (LegacyAttributes).
inline constexpr int LEGACY_REC_ATTR20 = 20;
inline constexpr int LEGACY_REC_ATTR21 = 21;
inline constexpr int LEGACY_REC_TEXT_HEIGHT = 22;
inline constexpr int LEGACY_REC_TEXT_WIDTH = 23;
inline constexpr int LEGACY_REC_COLOR = 24;
inline constexpr int LEGACY_REC_LINE_STYLE = 25;
inline constexpr int LEGACY_REC_LINE_WEIGHT = 26;
inline constexpr int LEGACY_REC_FILL = 27;
inline constexpr int LEGACY_REC_ATTR28 = 28;
inline constexpr int LEGACY_REC_ATTR29 = 29;
inline constexpr int LEGACY_REC_ATTR30 = 30;
inline constexpr int LEGACY_REC_ATTR31 = 31;
inline constexpr int LEGACY_REC_ATTR33 = 33;
inline constexpr int LEGACY_REC_TEXT_ANGLE = 35;
inline constexpr int LEGACY_REC_ATTR43 = 43;
inline constexpr int LEGACY_REC_ATTR44 = 44;

// ---------------------------------------------------------------------------------------------
// Field names: for each kind, its fields in record order, as indexes into its layout's fields
// and into LegacyRecordFields::v. The offsets are in the table below.

enum : uint8_t { LEGACY_LINK_TARGET };                                    // 1
enum : uint8_t { LEGACY_ENTRY_FIRST, LEGACY_ENTRY_SECOND, LEGACY_ENTRY_VALUE, LEGACY_ENTRY_KIND };
enum : uint8_t { LEGACY_POINT_X, LEGACY_POINT_Y };                        // 4
enum : uint8_t { LEGACY_LINE_X1, LEGACY_LINE_Y1, LEGACY_LINE_X2, LEGACY_LINE_Y2 }; // 5, 6, 7, 9
enum : uint8_t { LEGACY_CIRCLE_X, LEGACY_CIRCLE_Y, LEGACY_CIRCLE_RADIUS }; // 8
enum : uint8_t { LEGACY_ARC_X, LEGACY_ARC_Y, LEGACY_ARC_RADIUS, LEGACY_ARC_START, LEGACY_ARC_END };
enum : uint8_t {                                                          // 12
    LEGACY_QUAD_X1, LEGACY_QUAD_Y1, LEGACY_QUAD_X2, LEGACY_QUAD_Y2,
    LEGACY_QUAD_X3, LEGACY_QUAD_Y3, LEGACY_QUAD_X4, LEGACY_QUAD_Y4, LEGACY_QUAD_PARAM,
};
enum : uint8_t { LEGACY_TEXT_X, LEGACY_TEXT_Y };                          // 13
enum : uint8_t {                                                          // 14
    LEGACY_INSTANCE_X, LEGACY_INSTANCE_Y, LEGACY_INSTANCE_ANGLE, LEGACY_INSTANCE_OFFSET,
};
enum : uint8_t {                                                          // 36
    LEGACY_KIND36_TYPE, LEGACY_KIND36_X1, LEGACY_KIND36_Y1, LEGACY_KIND36_X2, LEGACY_KIND36_Y2,
    LEGACY_KIND36_DX, LEGACY_KIND36_DY, LEGACY_KIND36_P16, LEGACY_KIND36_WIDTH, LEGACY_KIND36_P20,
};
enum : uint8_t { LEGACY_VALUE };                         // the one value of 20-26, 28, 30, 34, 35,
                                                         // 41, 43, 44
enum : uint8_t { LEGACY_FILL_STYLE, LEGACY_FILL_COLOR }; // 27

// ---------------------------------------------------------------------------------------------
// The table

// How a field is stored (little-endian).
enum class LegacyFieldType : uint8_t { I16, U16, I32, U32 };

struct LegacyFieldLayout {
    uint8_t at = 0; // offset from the start of the record
    LegacyFieldType type = LegacyFieldType::I16;

    constexpr size_t end() const {
        return at + (type == LegacyFieldType::I16 || type == LegacyFieldType::U16 ? 2u : 4u);
    }
    constexpr bool operator==(const LegacyFieldLayout&) const = default;
};

// How the size of a record of the kind is found.
enum class LegacySizing : uint8_t {
    None,  // the kind has no size: a walk cannot step over it
    Fixed, // `size` bytes
    Text,  // the text at `size` ends the record with its NUL
};

inline constexpr size_t LEGACY_MAX_FIELDS = 10;
inline constexpr size_t LEGACY_MAX_PAIRS = 4;

struct LegacyKindLayout {
    LegacySizing sizing = LegacySizing::None;
    uint8_t size = 0;       // Fixed: the size; Text: where the text starts
    bool attribute = false; // an attribute record
    uint8_t count = 0;      // fields, in record order
    std::array<LegacyFieldLayout, LEGACY_MAX_FIELDS> fields{};
    uint8_t pairs = 0;      // coordinate pairs among them
    std::array<uint8_t, LEGACY_MAX_PAIRS> pair_at{}; // index of each pair's x; its y follows

    // The least bytes a record of the kind has: its fixed size, or its text's offset and a NUL.
    constexpr size_t least() const {
        return sizing == LegacySizing::Text ? size + 1u : size;
    }
    // The bytes a record must have to be decoded up to its first `n` fields: all of them, the
    // least size of the kind; fewer, the bytes that hold those (for a text kind, with its text's
    // first byte).
    constexpr size_t holding(size_t n) const {
        if (n == count || sizing == LegacySizing::Text) return least();
        size_t end = 2; // the header word
        for (size_t i = 0; i < n; ++i)
            end = fields[i].end() > end ? fields[i].end() : end;
        return end;
    }

    // The rows of the table are made from these: a kind of a fixed size or one that ends with a
    // text, then its fields and pairs.
    static constexpr LegacyKindLayout fixed(uint8_t size) { return {LegacySizing::Fixed, size}; }
    static constexpr LegacyKindLayout ending_with_text(uint8_t at) {
        return {LegacySizing::Text, at};
    }
    constexpr LegacyKindLayout with(std::initializer_list<LegacyFieldLayout> list) const {
        LegacyKindLayout l = *this;
        for (const LegacyFieldLayout& f : list) l.fields[l.count++] = f;
        return l;
    }
    // `n` signed 16-bit fields one after the other from offset 2.
    constexpr LegacyKindLayout words(uint8_t n) const {
        LegacyKindLayout l = *this;
        for (uint8_t i = 0; i < n; ++i)
            l.fields[l.count++] = {static_cast<uint8_t>(2 + 2 * i), LegacyFieldType::I16};
        return l;
    }
    constexpr LegacyKindLayout with_pairs(std::initializer_list<uint8_t> xs) const {
        LegacyKindLayout l = *this;
        for (uint8_t x : xs) l.pair_at[l.pairs++] = x;
        return l;
    }
    constexpr LegacyKindLayout as_attribute() const {
        LegacyKindLayout l = *this;
        l.attribute = true;
        return l;
    }
    constexpr bool operator==(const LegacyKindLayout&) const = default;
};

// Every kind, by its number. Coordinates grow rightward and downward, angles are whole degrees.
// The fields are named by the enums above, in this order; `words(n)` lays n 16-bit fields one
// after the other from offset 2 (so an arc's radius, its third, lies at 6). A kind listed with
// its size alone is stepped over and never read.
inline constexpr std::array<LegacyKindLayout, LEGACY_KIND_COUNT> LEGACY_LAYOUT = [] {
    using enum LegacyFieldType;
    constexpr auto fixed = LegacyKindLayout::fixed;
    constexpr auto text = LegacyKindLayout::ending_with_text;
    std::array<LegacyKindLayout, LEGACY_KIND_COUNT> t{};
    // Structure. A link goes on at the file offset it holds; an end has 4 bytes never read; a
    // directory entry: 2 the offset of the segment's first record (0: none), 6 a second offset
    // (kept, unused), 10 the directory value, 12 kept, 14 not read, 16 the segment kind, 18 the
    // segment name.
    t[LEGACY_REC_LINK] = fixed(6).with({{2, U32}});
    t[LEGACY_REC_END] = fixed(6);
    t[LEGACY_REC_ENTRY] = text(18).with({{2, U32}, {6, U32}, {10, I16}, {16, I16}});
    // Primitives.
    t[LEGACY_REC_POINT] = fixed(6).words(2).with_pairs({LEGACY_POINT_X});
    t[LEGACY_REC_LINE] = fixed(10).words(4).with_pairs({LEGACY_LINE_X1, LEGACY_LINE_X2});
    t[LEGACY_REC_BOX6] = t[LEGACY_REC_LINE]; // two corners
    t[LEGACY_REC_BOX7] = t[LEGACY_REC_LINE];
    t[LEGACY_REC_CIRCLE] = fixed(8).words(3).with_pairs({LEGACY_CIRCLE_X});
    t[LEGACY_REC_BOX9] = t[LEGACY_REC_LINE];
    t[LEGACY_REC_ARC] = fixed(12).words(5).with_pairs({LEGACY_ARC_X});
    t[11] = fixed(14);
    t[LEGACY_REC_QUAD] = fixed(20).words(9).with_pairs(
        {LEGACY_QUAD_X1, LEGACY_QUAD_X2, LEGACY_QUAD_X3, LEGACY_QUAD_X4});
    t[LEGACY_REC_TEXT] = text(6).words(2).with_pairs({LEGACY_TEXT_X});
    // The name of the symbol segment placed; the file offset at 8 is not used.
    t[LEGACY_REC_INSTANCE] =
        text(12).words(3).with({{8, U32}}).with_pairs({LEGACY_INSTANCE_X});
    t[15] = fixed(2);
    t[16] = fixed(2);
    t[17] = fixed(6);
    t[18] = fixed(4);
    t[19] = fixed(4);
    // Attributes.
    for (int k : {LEGACY_REC_ATTR20, LEGACY_REC_ATTR21, LEGACY_REC_TEXT_HEIGHT,
                  LEGACY_REC_TEXT_WIDTH, LEGACY_REC_COLOR, LEGACY_REC_LINE_STYLE,
                  LEGACY_REC_LINE_WEIGHT, LEGACY_REC_TEXT_ANGLE})
        t[k] = fixed(4).words(1).as_attribute();
    t[LEGACY_REC_FILL] = fixed(6).words(2).as_attribute(); // style, colour number
    for (int k : {LEGACY_REC_ATTR28, LEGACY_REC_ATTR30, LEGACY_REC_ATTR44})
        t[k] = fixed(6).with({{2, I32}}).as_attribute();
    for (int k : {LEGACY_REC_ATTR29, LEGACY_REC_ATTR31, LEGACY_REC_ATTR33})
        t[k] = text(2).as_attribute();
    t[LEGACY_REC_ATTR43] = fixed(4).with({{2, U16}}).as_attribute();
    // Others. A property's text is its name, '=' and its value.
    t[LEGACY_REC_PROPERTY] = text(2);
    t[LEGACY_REC_KIND34] = fixed(6).with({{2, I32}});
    // Type, two points, a spread (dx, dy) that is a pair too, a parameter, the width and
    // another parameter.
    t[LEGACY_REC_KIND36] = fixed(22).words(10).with_pairs(
        {LEGACY_KIND36_X1, LEGACY_KIND36_X2, LEGACY_KIND36_DX});
    t[37] = fixed(22);
    t[38] = fixed(28);
    t[39] = fixed(30);
    t[40] = text(14);
    t[LEGACY_REC_KIND41] = fixed(4).words(1);
    t[42] = fixed(2);
    // 0, 45 and every kind above have no size.
    return t;
}();

// Every field lies inside the least record of its kind, before its text, and every pair is two
// fields of it: a record whose size was measured holds all it is decoded into.
static_assert([] {
    for (const LegacyKindLayout& l : LEGACY_LAYOUT) {
        for (size_t i = 0; i < l.count; ++i)
            if (l.fields[i].at < 2 || l.fields[i].end() > l.size) return false;
        for (size_t p = 0; p < l.pairs; ++p)
            if (l.pair_at[p] + 1u >= l.count) return false;
        if (l.sizing == LegacySizing::None && (l.count != 0 || l.attribute)) return false;
    }
    return true;
}());

// The offset of field `field` of `kind`, for a reader that names both.
constexpr size_t iLegacyFieldAt(int kind, uint8_t field) {
    return LEGACY_LAYOUT[static_cast<size_t>(kind)].fields[field].at;
}

// The kinds that a walk takes into its attribute state, one bit each.
inline constexpr uint64_t LEGACY_ATTRIBUTE_KINDS = [] {
    uint64_t bits = 0;
    for (size_t k = 0; k < LEGACY_KIND_COUNT; ++k)
        if (LEGACY_LAYOUT[k].attribute) bits |= uint64_t{1} << k;
    return bits;
}();

[[gnu::always_inline]] inline bool iLegacyIsAttribute(int kind) {
    return (LEGACY_ATTRIBUTE_KINDS >> (kind & LEGACY_KIND_MASK) & 1) != 0;
}

// ---------------------------------------------------------------------------------------------
// Decoding

// A record read through its kind's layout.
struct LegacyRecordFields {
    int kind = 0;
    int flags = 0;       // the flags byte
    bool hidden = false; // the hidden bit, never set for an end record
    // The kind's fields in layout order, each as its type reads (an unsigned 32-bit field holds
    // its bits: read it back as uint32_t). Only the kind's `count` are written.
    int32_t v[LEGACY_MAX_FIELDS];
    std::string_view text; // the text that ends the record, without its NUL; empty for none

    // Coordinate pair `i` of the kind (0 to its layout's `pairs` - 1).
    int32_t x(size_t i) const { return v[LEGACY_LAYOUT[static_cast<size_t>(kind)].pair_at[i]]; }
    int32_t y(size_t i) const {
        return v[LEGACY_LAYOUT[static_cast<size_t>(kind)].pair_at[i] + 1];
    }
};

// The header word of the record at `rec`, of `kind`, into `out`.
[[gnu::always_inline]] inline void iLegacyDecodeHeader(const uint8_t* rec, int kind,
                                                       LegacyRecordFields& out) {
    out.kind = kind;
    out.flags = rec[LEGACY_FLAGS_AT];
    out.hidden = kind != LEGACY_REC_END && iLegacyHiddenBit(rec);
}

// Field `F` of a record of kind `K` at `rec`, as its type reads; the record must hold it.
template <int K, uint8_t F> [[gnu::always_inline]] inline auto iLegacyField(const uint8_t* rec) {
    constexpr LegacyFieldLayout f = LEGACY_LAYOUT[K].fields[F];
    static_assert(F < LEGACY_LAYOUT[K].count, "the kind has no such field");
    if constexpr (f.type == LegacyFieldType::I16) return load_i16(rec + f.at);
    else if constexpr (f.type == LegacyFieldType::U16) return load_u16(rec + f.at);
    else if constexpr (f.type == LegacyFieldType::I32) return load_i32(rec + f.at);
    else return load_u32(rec + f.at);
}

// The text that ends a record of kind `K` at `rec` (it starts at a fixed offset).
template <int K> [[gnu::always_inline]] inline const char* iLegacyTextOf(const uint8_t* rec) {
    static_assert(LEGACY_LAYOUT[K].sizing == LegacySizing::Text, "the kind ends with no text");
    return reinterpret_cast<const char*>(rec + LEGACY_LAYOUT[K].size);
}

// Decodes `rec`, a record of kind `K` (the caller has checked its kind), through the table: its
// header, its first `N` fields (all by default) and its text. False when the record is shorter
// than the kind's least size (with fewer fields asked for: than the bytes that hold them), or
// its text has no NUL within it; `out` then means nothing.
template <int K, size_t N = LEGACY_LAYOUT[K].count>
[[gnu::always_inline]] inline bool iLegacyDecodeAs(std::span<const uint8_t> rec,
                                                   LegacyRecordFields& out) {
    constexpr LegacyKindLayout L = LEGACY_LAYOUT[K];
    static_assert(L.sizing != LegacySizing::None && N <= L.count);
    if (rec.size() < L.holding(N)) return false;
    const uint8_t* p = rec.data();
    iLegacyDecodeHeader(p, K, out);
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((out.v[I] = static_cast<int32_t>(iLegacyField<K, I>(p))), ...);
    }(std::make_index_sequence<N>{});
    if constexpr (L.sizing == LegacySizing::Text) {
        const void* nul = std::memchr(p + L.size, 0, rec.size() - L.size);
        if (nul == nullptr) return false;
        out.text = {reinterpret_cast<const char*>(p + L.size),
                    static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p + L.size))};
    } else {
        out.text = {};
    }
    return true;
}

#endif
