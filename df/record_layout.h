// df/record_layout.h -- where the fields of every record kind lie, written once: the byte offset
// of each field by name, one description a kind (how its size is found, where its coordinate
// pairs lie, which words are its other fields, where its text, name or data lies and which word
// gives their length), and the decoding of a record into its fields and the encoding back, both
// over those descriptions.
//
// Code that runs for every record of a walk, a box or a placed record reads and writes fields
// at the named offsets directly. The readers and modifiers take a record apart with
// iDF_DecodeRecord (and put its fields back with iDF_StoreFields); the writers make one with
// iDF_EncodeRecord, which over a kind known where it is called folds down to the stores of its
// fields.
//
// Sections: the header word; named offsets by kind; the descriptions; decoding and encoding.
#ifndef DF_DF_RECORD_LAYOUT_H
#define DF_DF_RECORD_LAYOUT_H

#ifndef DF_BUILDING_LIBRARY
#error "df/record_layout.h is internal to the drawing-file library"
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "dfdraw/df.h"
#include "platform/endian.h"

// =============================================================================================
// The header word (word 0 of every record)
//   BITS    CONTENT
//   0-5     record kind
//   6       hidden flag
//   7       selected flag
//   8-15    flags byte
//   16-31   tag 0xDDFC
// Records are little-endian 32-bit words; a record's size is a multiple of 4 and it never
// crosses its 1024-byte block. Positions stored in records are word offsets (byte offset / 4).

inline constexpr uint32_t DF_RECORD_TAG = 0xDDFC0000u;
inline constexpr uint32_t DF_HIDDEN_BIT = 0x40;
inline constexpr uint32_t DF_SELECTED_BIT = 0x80;
inline constexpr size_t DF_RECORD_FLAGS = 1; // the byte that holds the flags byte

inline int iDF_RecordKind(const uint8_t* record) { return record[0] & 0x3f; }
// Puts `kind` into bits 0 to 5 of the header word at `record` and the tag into bits 16 to 31,
// keeping bits 6 to 15 (the hidden and selected flags and the flags byte).
inline void iDF_SetKind(uint8_t* record, int kind) {
    uint32_t kept = load_u32(record) & 0xFFC0u;
    store_u32(record, DF_RECORD_TAG | kept | (static_cast<uint32_t>(kind) & 0x3Fu));
}

// =============================================================================================
// Named offsets (bytes from the start of the record), kind by kind
//
// Primitive records (kinds 4 to 14, 36 and 37) hold the rotation in word 1 and the user word in
// word 2; their own fields follow from byte 12. Every other record has its fields from word 1.

inline constexpr size_t DF_RECORD_ROTATION = 4;
inline constexpr size_t DF_RECORD_USER = 8;
inline constexpr size_t DF_RECORD_FIELDS = 12;
inline constexpr size_t DF_RECORD_WORD1 = 4; // the first field of a record that is no primitive

// Link (kind 1): the word offset of the record that continues the stream. End (kind 2): the same
// two words, the second zero.
inline constexpr size_t DF_LINK_TARGET = 4;
inline constexpr size_t DF_LINK_SIZE = 8;

// Segment entry (kind 3) in the stream of "segments"; size 40 + n + 1, rounded. Words 1, 2 and 8
// are zero.
inline constexpr size_t DF_ENTRY_NAME_LENGTH = 12; // n
inline constexpr size_t DF_ENTRY_FIRST = 16;       // first record (word offset; 0: no records)
inline constexpr size_t DF_ENTRY_END = 20;         // end record (word offset; 0: no records)
inline constexpr size_t DF_ENTRY_WORD6 = 24;
inline constexpr size_t DF_ENTRY_WORD7 = 28;
inline constexpr size_t DF_ENTRY_KIND = 36;        // segment kind
inline constexpr size_t DF_ENTRY_NAME = 40;        // the name and its NUL

// Point (kind 4); size 20.
inline constexpr size_t DF_POINT_XY = 12;
inline constexpr size_t DF_POINT_SIZE = 20;

// Line (kind 5); size 28. The rotation turns the end about the start.
inline constexpr size_t DF_LINE_P0 = 12;
inline constexpr size_t DF_LINE_P1 = 20;
inline constexpr size_t DF_LINE_SIZE = 28;

// Boxes (kinds 6, 7 and 9): two opposite corners; size 28.
inline constexpr size_t DF_BOX_P0 = 12;
inline constexpr size_t DF_BOX_P1 = 20;
inline constexpr size_t DF_BOX_SIZE = 28;

// Circle (kind 8); size 24. Word 1 is not a rotation that counts.
inline constexpr size_t DF_CIRCLE_CENTRE = 12;
inline constexpr size_t DF_CIRCLE_RADIUS = 20;
inline constexpr size_t DF_CIRCLE_SIZE = 24;

// Arc (kind 10); size 32. The angles are whole degrees.
inline constexpr size_t DF_ARC_CENTRE = 12;
inline constexpr size_t DF_ARC_RADIUS = 20;
inline constexpr size_t DF_ARC_START = 24;
inline constexpr size_t DF_ARC_END = 28;
inline constexpr size_t DF_ARC_SIZE = 32;

// Kind 11: two points and two words; size 36.
inline constexpr size_t DF_KIND11_P0 = 12;
inline constexpr size_t DF_KIND11_SIZE = 36;

// Four-point figure (kind 12): four pairs, then a parameter word; size 48.
inline constexpr size_t DF_QUAD_POINTS = 12;
inline constexpr size_t DF_QUAD_PARAM = 44;
inline constexpr size_t DF_QUAD_SIZE = 48;

// Text (kind 13); size 24 + n + 1, rounded.
inline constexpr size_t DF_TEXT_LENGTH = 12; // n
inline constexpr size_t DF_TEXT_POINT = 16;  // insertion point
inline constexpr size_t DF_TEXT_CHARS = 24;  // the text and its NUL

// Instance (kind 14): a placed symbol segment; size 56 + n + 1, rounded.
inline constexpr size_t DF_INSTANCE_NAME_LENGTH = 12; // n
inline constexpr size_t DF_INSTANCE_CATEGORY = 16;    // the symbol segment's category
inline constexpr size_t DF_INSTANCE_POINT = 20;       // where the symbol's (0, 0) lands
inline constexpr size_t DF_INSTANCE_ATTACHED = 28;    // key of its attached property block
inline constexpr size_t DF_INSTANCE_SCALE_X = 32;     // float
inline constexpr size_t DF_INSTANCE_SCALE_Y = 36;     // float
inline constexpr size_t DF_INSTANCE_BOX = 40;         // placed box: left, top, right, bottom
inline constexpr size_t DF_INSTANCE_NAME = 56;        // the symbol segment's name and its NUL

// State records with one value (kinds 20 to 26, 28, 30, 43 and 44) and kind 34; size 8.
inline constexpr size_t DF_STATE_VALUE = 4;
inline constexpr size_t DF_STATE_SIZE = 8;

// Fill state record (kind 27); size 12.
inline constexpr size_t DF_FILL_STYLE = 4;
inline constexpr size_t DF_FILL_COLOR = 8;
inline constexpr size_t DF_FILL_SIZE = 12;

// Text state records: kinds 29 and 31 size 8 + n + 1, rounded, the text NUL-terminated; kind 33
// size 8 + n, rounded, the text up to its NUL or its length.
inline constexpr size_t DF_STATE_TEXT_LENGTH = 4; // n
inline constexpr size_t DF_STATE_TEXT = 8;

// Property record (kind 32): "name=value" and a NUL; size 8 + n + 1, rounded.
inline constexpr size_t DF_PROPERTY_LENGTH = 4; // n
inline constexpr size_t DF_PROPERTY_TEXT = 8;

// Kind 36: a mode word, two points, a spread (x, y) across them and a parameter; size 44.
inline constexpr size_t DF_KIND36_MODE = 12;
inline constexpr size_t DF_KIND36_P0 = 16;
inline constexpr size_t DF_KIND36_P1 = 24;
inline constexpr size_t DF_KIND36_SPREAD = 32;
inline constexpr size_t DF_KIND36_PARAM = 40;
inline constexpr size_t DF_KIND36_SIZE = 44;

// Wall (kind 37); size 56.
inline constexpr size_t DF_WALL_P0 = 12;
inline constexpr size_t DF_WALL_P1 = 20;
inline constexpr size_t DF_WALL_WIDTH = 28;
inline constexpr size_t DF_WALL_PARAM = 32;
inline constexpr size_t DF_WALL_JOINT_0 = 36;  // keys of the wall-joint blocks at its two ends
inline constexpr size_t DF_WALL_JOINT_1 = 40;
inline constexpr size_t DF_WALL_ATTACHED = 44; // key of its attached property block
inline constexpr size_t DF_WALL_DATA_1 = 48;   // keys of two further property blocks
inline constexpr size_t DF_WALL_DATA_2 = 52;
inline constexpr size_t DF_WALL_SIZE = 56;

// Where a record of `kind` keeps the key of its attached property block; 0 for a kind without
// one.
constexpr size_t iDF_AttachedAt(int kind) {
    if (kind == DF_REC_INSTANCE) return DF_INSTANCE_ATTACHED;
    return kind == DF_REC_WALL ? DF_WALL_ATTACHED : 0;
}

// Kinds 38 and 39: words without a known meaning; sizes 56 and 60.
inline constexpr size_t DF_KIND38_SIZE = 56;
inline constexpr size_t DF_KIND39_SIZE = 60;

// Wall-joint block (kind 45) in "walljoints"; size 20 + n, rounded, the data zero-padded.
inline constexpr size_t DF_JOINTDATA_LENGTH = 12; // n
inline constexpr size_t DF_JOINTDATA_KEY = 16;
inline constexpr size_t DF_JOINTDATA_DATA = 20;

// Property block (kind 46) in "properties"; size 24 + n, rounded, the data zero-padded.
inline constexpr size_t DF_BLOB_LENGTH = 12; // n
inline constexpr size_t DF_BLOB_TAG = 16;
inline constexpr size_t DF_BLOB_KEY = 20;
inline constexpr size_t DF_BLOB_DATA = 24;

// =============================================================================================
// The descriptions
//
// A record is its fixed part, then for some kinds a text or data whose length a word of the
// fixed part gives. The fixed part holds, from `fields_at` on, the coordinate pairs (x, y) that
// place the record, consecutive from `points_at`, and the length word; every other word there is
// a scalar field, numbered in the order of the record.

// What follows the fixed part.
enum class DF_Tail : uint8_t {
    None, // nothing: the record is its fixed part
    Text, // characters up to a NUL
    Data, // bytes, as many as the length word says
};

inline constexpr size_t DF_MAX_POINTS = 4;
inline constexpr size_t DF_MAX_SCALARS = 14;
inline constexpr size_t DF_MAX_FIXED_WORDS = 16;
inline constexpr uint8_t DF_NO_SCALAR = 0xFF;

struct DF_RecordLayout {
    uint8_t fixed = 0;     // bytes of the fixed part (where the text or data starts); 0: a kind
                           // without a layout, and so without a size
    uint8_t fields_at = 0; // the first field: DF_RECORD_FIELDS in a primitive, else word 1
    uint8_t points_at = 0; // the first coordinate pair
    uint8_t points = 0;    // coordinate pairs from points_at
    uint8_t length_at = 0; // the word that gives the length of the text or data (0: none)
    DF_Tail tail = DF_Tail::None;
    bool nul = false;      // a NUL follows the text and counts in the size
    // Found from the fields above:
    uint8_t scalars = 0;                                 // scalar fields
    std::array<uint8_t, DF_MAX_SCALARS> scalar_at{};     // their offsets, in record order
    std::array<uint8_t, DF_MAX_FIXED_WORDS> scalar_of{}; // word i's scalar, or DF_NO_SCALAR

    constexpr bool known() const { return fixed != 0; }
    // Word 1 is the rotation and word 2 the user word.
    constexpr bool primitive() const { return fields_at == DF_RECORD_FIELDS; }
    constexpr bool has_point_at(size_t at) const {
        return at >= points_at && at < points_at + 8u * points;
    }
};

namespace df_layout_detail {

constexpr DF_RecordLayout make(size_t fixed, size_t fields_at, size_t points_at, size_t points,
                               size_t length_at, DF_Tail tail, bool nul) {
    DF_RecordLayout l;
    l.fixed = static_cast<uint8_t>(fixed);
    l.fields_at = static_cast<uint8_t>(fields_at);
    l.points_at = static_cast<uint8_t>(points_at);
    l.points = static_cast<uint8_t>(points);
    l.length_at = static_cast<uint8_t>(length_at);
    l.tail = tail;
    l.nul = nul;
    l.scalar_of.fill(DF_NO_SCALAR);
    for (size_t at = fields_at; at < fixed; at += 4) {
        if ((length_at != 0 && at == length_at) || l.has_point_at(at)) continue;
        l.scalar_of[at / 4] = l.scalars;
        l.scalar_at[l.scalars++] = static_cast<uint8_t>(at);
    }
    return l;
}

// A record of `size` bytes with every word from word 1 a scalar.
constexpr DF_RecordLayout words(size_t size) {
    return make(size, DF_RECORD_WORD1, 0, 0, 0, DF_Tail::None, false);
}
// A primitive of `size` bytes with `points` pairs from `points_at`.
constexpr DF_RecordLayout primitive(size_t size, size_t points_at, size_t points) {
    return make(size, DF_RECORD_FIELDS, points_at, points, 0, DF_Tail::None, false);
}
// A primitive whose NUL-terminated text of the length at `length_at` starts at `text_at`.
constexpr DF_RecordLayout primitive_text(size_t text_at, size_t length_at, size_t points_at) {
    return make(text_at, DF_RECORD_FIELDS, points_at, 1, length_at, DF_Tail::Text, true);
}
// A record whose text (NUL-terminated when `nul`) of the length at `length_at` starts at
// `text_at`.
constexpr DF_RecordLayout text(size_t text_at, size_t length_at, bool nul) {
    return make(text_at, DF_RECORD_WORD1, 0, 0, length_at, DF_Tail::Text, nul);
}
constexpr DF_RecordLayout data(size_t data_at, size_t length_at) {
    return make(data_at, DF_RECORD_WORD1, 0, 0, length_at, DF_Tail::Data, false);
}

constexpr DF_RecordLayout layout_of(int kind) {
    switch (kind) {
    case DF_REC_LINK:
    case DF_REC_END: return words(DF_LINK_SIZE);
    case DF_REC_SEGENTRY: return text(DF_ENTRY_NAME, DF_ENTRY_NAME_LENGTH, true);
    case DF_REC_POINT: return primitive(DF_POINT_SIZE, DF_POINT_XY, 1);
    case DF_REC_LINE: return primitive(DF_LINE_SIZE, DF_LINE_P0, 2);
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9: return primitive(DF_BOX_SIZE, DF_BOX_P0, 2);
    case DF_REC_CIRCLE: return primitive(DF_CIRCLE_SIZE, DF_CIRCLE_CENTRE, 1);
    case DF_REC_ARC: return primitive(DF_ARC_SIZE, DF_ARC_CENTRE, 1);
    case DF_REC_KIND11: return primitive(DF_KIND11_SIZE, DF_KIND11_P0, 2);
    case DF_REC_QUAD: return primitive(DF_QUAD_SIZE, DF_QUAD_POINTS, 4);
    case DF_REC_TEXT: return primitive_text(DF_TEXT_CHARS, DF_TEXT_LENGTH, DF_TEXT_POINT);
    case DF_REC_INSTANCE:
        return primitive_text(DF_INSTANCE_NAME, DF_INSTANCE_NAME_LENGTH, DF_INSTANCE_POINT);
    case DF_ATTR_20:
    case DF_ATTR_21:
    case DF_ATTR_TEXT_HEIGHT:
    case DF_ATTR_TEXT_WIDTH:
    case DF_ATTR_COLOR:
    case DF_ATTR_LINE_STYLE:
    case DF_ATTR_LINE_WEIGHT:
    case DF_ATTR_28:
    case DF_ATTR_30:
    case 34:
    case DF_ATTR_43:
    case DF_ATTR_44: return words(DF_STATE_SIZE);
    case DF_ATTR_FILL: return words(DF_FILL_SIZE);
    case DF_ATTR_29:
    case DF_ATTR_31: return text(DF_STATE_TEXT, DF_STATE_TEXT_LENGTH, true);
    case DF_REC_PROPERTY: return text(DF_PROPERTY_TEXT, DF_PROPERTY_LENGTH, true);
    case DF_ATTR_33: return text(DF_STATE_TEXT, DF_STATE_TEXT_LENGTH, false);
    case DF_REC_KIND36: return primitive(DF_KIND36_SIZE, DF_KIND36_P0, 2);
    case DF_REC_WALL: return primitive(DF_WALL_SIZE, DF_WALL_P0, 2);
    case 38: return words(DF_KIND38_SIZE);
    case 39: return words(DF_KIND39_SIZE);
    case DF_REC_JOINTDATA: return data(DF_JOINTDATA_DATA, DF_JOINTDATA_LENGTH);
    case DF_REC_BLOB: return data(DF_BLOB_DATA, DF_BLOB_LENGTH);
    default: return {};
    }
}

constexpr std::array<DF_RecordLayout, 64> all_layouts() {
    std::array<DF_RecordLayout, 64> all{};
    for (int kind = 0; kind < 64; ++kind) all[static_cast<size_t>(kind)] = layout_of(kind);
    return all;
}

} // namespace df_layout_detail

// The description of every kind, by kind number.
inline constexpr std::array<DF_RecordLayout, 64> DF_RECORD_LAYOUTS =
    df_layout_detail::all_layouts();

// The second points named above are the pairs that follow the first in the descriptions.
static_assert(DF_LINE_P1 == DF_LINE_P0 + 8 && DF_BOX_P1 == DF_BOX_P0 + 8);
static_assert(DF_KIND36_P1 == DF_KIND36_P0 + 8 && DF_WALL_P1 == DF_WALL_P0 + 8);
static_assert(DF_QUAD_PARAM == DF_QUAD_POINTS + 8 * 4);

constexpr const DF_RecordLayout& iDF_Layout(int kind) {
    return DF_RECORD_LAYOUTS[static_cast<size_t>(kind) & 0x3f];
}

// The size in bytes of a record of the kind `l` describes with a text or data of `length` bytes
// (the length is not looked at for a kind without one).
constexpr uint64_t iDF_RecordBytes(const DF_RecordLayout& l, uint64_t length) {
    if (l.tail == DF_Tail::None) return l.fixed;
    return (l.fixed + length + (l.nul ? 1 : 0) + 3) & ~uint64_t{3};
}
constexpr uint64_t iDF_RecordBytes(int kind, uint64_t length) {
    return iDF_RecordBytes(iDF_Layout(kind), length);
}

// =============================================================================================
// Decoding and encoding
//
// Both sides are always inlined: a reader or writer that names its kind gets straight-line loads
// or stores of its fields, the layout folded away.
#define DF_LAYOUT_INLINE [[gnu::always_inline]] inline

// Stores the field `v` little-endian at `p` in one piece where the machine is little-endian.
// (Straight-line byte-wise stores of neighbouring fields, as store_i32 makes them, are merged by
// the compiler into wider stores assembled byte by byte, which cost a writer several times the
// stores themselves.)
DF_LAYOUT_INLINE void iDF_PutField(uint8_t* p, int32_t v) {
    if constexpr (std::endian::native == std::endian::little) std::memcpy(p, &v, sizeof v);
    else store_i32(p, v);
}

// The fields of one record. Which points and scalars it has, and what they mean, its kind's
// description and named offsets say; iDF_FieldAt finds a field by its offset.
struct DF_RecordFields {
    int kind = 0;
    uint8_t flags = 0; // the flags byte
    bool hidden = false;
    bool selected = false;
    int32_t rotation = 0; // word 1 of a primitive
    int32_t user = 0;     // word 2 of a primitive
    uint8_t npoints = 0;
    uint8_t nscalars = 0;
    std::array<DF_Point, DF_MAX_POINTS> points{};     // in record order
    std::array<int32_t, DF_MAX_SCALARS> scalars{};    // in record order; floats as their bits
    // The text, name or data. Decoded, it lies in the record's bytes; to encode, in the
    // caller's. Its length is what the length word holds.
    std::string_view text;
};

// Decodes `record` into `f`: the header word always (when the record holds one), the fields
// when the record holds the fixed part of its kind. The text of a kind with a NUL runs to its
// NUL, never past the end of the record; that of kind 33 also no further than its length word;
// the data of a block is as long as its length word says, cut at the end of the record. False,
// with no fields, for a kind without a layout or a record too short for it.
DF_LAYOUT_INLINE bool iDF_DecodeRecord(std::span<const uint8_t> record, DF_RecordFields& f) {
    f = DF_RecordFields{};
    if (record.size() < 4) return false;
    const uint8_t* r = record.data();
    f.kind = iDF_RecordKind(r);
    f.flags = r[DF_RECORD_FLAGS];
    f.hidden = (r[0] & DF_HIDDEN_BIT) != 0;
    f.selected = (r[0] & DF_SELECTED_BIT) != 0;
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    if (!l.known() || record.size() < l.fixed) return false;
    if (l.primitive()) {
        f.rotation = load_i32(r + DF_RECORD_ROTATION);
        f.user = load_i32(r + DF_RECORD_USER);
    }
    f.npoints = l.points;
    for (size_t i = 0; i < l.points; ++i) {
        const uint8_t* p = r + l.points_at + 8 * i;
        f.points[i] = DF_Point{load_i32(p), load_i32(p + 4)};
    }
    f.nscalars = l.scalars;
    for (size_t i = 0; i < l.scalars; ++i) f.scalars[i] = load_i32(r + l.scalar_at[i]);
    if (l.tail != DF_Tail::None) {
        const char* tail = reinterpret_cast<const char*>(r + l.fixed);
        size_t room = record.size() - l.fixed;
        if (!l.nul) room = std::min<size_t>(room, load_u32(r + l.length_at));
        f.text = std::string_view(tail, l.tail == DF_Tail::Data ? room : strnlen(tail, room));
    }
    return true;
}

// Stores the fields of `f` into `record`, a record of f's kind at least as long as its fixed
// part: the rotation and user word of a primitive, the points, the scalars. The header word,
// the length word and the text stay as they are.
DF_LAYOUT_INLINE void iDF_StoreFields(const DF_RecordFields& f, std::span<uint8_t> record) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    uint8_t* r = record.data();
    if (l.primitive()) {
        iDF_PutField(r + DF_RECORD_ROTATION, f.rotation);
        iDF_PutField(r + DF_RECORD_USER, f.user);
    }
    for (size_t i = 0; i < l.points; ++i) {
        iDF_PutField(r + l.points_at + 8 * i, f.points[i].x);
        iDF_PutField(r + l.points_at + 8 * i + 4, f.points[i].y);
    }
    for (size_t i = 0; i < l.scalars; ++i) iDF_PutField(r + l.scalar_at[i], f.scalars[i]);
}

// Encodes `f` into `out`: the header word (kind, flags byte, hidden and selected flags, tag),
// the fields, the length word and the text (with its NUL where the kind has one), zeros to the
// record's rounded size. The record's size, or 0 when its kind has no layout or `out` is too
// small for it (nothing is written then).
DF_LAYOUT_INLINE size_t iDF_EncodeRecord(const DF_RecordFields& f, std::span<uint8_t> out) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    if (!l.known() || f.kind != (f.kind & 0x3f)) return 0;
    uint64_t size = iDF_RecordBytes(l, f.text.size());
    if (size > out.size()) return 0;
    uint8_t* r = out.data();
    std::memset(r, 0, static_cast<size_t>(size));
    iDF_PutField(r, static_cast<int32_t>(DF_RECORD_TAG | static_cast<uint32_t>(f.flags) << 8 |
                                         (f.selected ? DF_SELECTED_BIT : 0) |
                                         (f.hidden ? DF_HIDDEN_BIT : 0) |
                                         static_cast<uint32_t>(f.kind)));
    iDF_StoreFields(f, out);
    if (l.tail != DF_Tail::None) {
        iDF_PutField(r + l.length_at, static_cast<int32_t>(f.text.size()));
        if (!f.text.empty()) std::memcpy(r + l.fixed, f.text.data(), f.text.size());
    }
    return static_cast<size_t>(size);
}

// The field of `f` at byte `at` of its record: a coordinate, a scalar, the rotation or user word
// of a primitive; 0 where its kind has none.
DF_LAYOUT_INLINE int32_t iDF_FieldAt(const DF_RecordFields& f, size_t at) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    if (l.primitive() && at == DF_RECORD_ROTATION) return f.rotation;
    if (l.primitive() && at == DF_RECORD_USER) return f.user;
    if (l.has_point_at(at)) {
        const DF_Point& p = f.points[(at - l.points_at) / 8];
        return (at - l.points_at) % 8 != 0 ? p.y : p.x;
    }
    uint8_t i = at % 4 == 0 && at / 4 < DF_MAX_FIXED_WORDS ? l.scalar_of[at / 4] : DF_NO_SCALAR;
    return i == DF_NO_SCALAR ? 0 : f.scalars[i];
}

// Sets the field of `f` at byte `at` of its record; nothing where its kind has none.
DF_LAYOUT_INLINE void iDF_SetFieldAt(DF_RecordFields& f, size_t at, int32_t v) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    if (l.primitive() && at == DF_RECORD_ROTATION) {
        f.rotation = v;
    } else if (l.primitive() && at == DF_RECORD_USER) {
        f.user = v;
    } else if (l.has_point_at(at)) {
        DF_Point& p = f.points[(at - l.points_at) / 8];
        ((at - l.points_at) % 8 != 0 ? p.y : p.x) = v;
    } else if (uint8_t i = at % 4 == 0 && at / 4 < DF_MAX_FIXED_WORDS ? l.scalar_of[at / 4]
                                                                       : DF_NO_SCALAR;
               i != DF_NO_SCALAR) {
        f.scalars[i] = v;
    }
}

inline float iDF_FloatAt(const DF_RecordFields& f, size_t at) {
    return std::bit_cast<float>(iDF_FieldAt(f, at));
}
inline void iDF_SetFloatAt(DF_RecordFields& f, size_t at, float v) {
    iDF_SetFieldAt(f, at, std::bit_cast<int32_t>(v));
}

// The words of a primitive's fields from DF_RECORD_FIELDS to the end of its fixed part, the
// length word left out, in record order (as DF_WriteQuad, DF_WriteWall and the others take
// them): copied out of `f` into `words`, or from `words` into `f`. Their number.
DF_LAYOUT_INLINE size_t iDF_FieldWords(const DF_RecordFields& f, int32_t* words) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    size_t n = 0;
    for (size_t at = DF_RECORD_FIELDS; at < l.fixed; at += 4)
        if (at != l.length_at) words[n++] = iDF_FieldAt(f, at);
    return n;
}
DF_LAYOUT_INLINE size_t iDF_SetFieldWords(DF_RecordFields& f, const int32_t* words) {
    const DF_RecordLayout& l = iDF_Layout(f.kind);
    size_t n = 0;
    for (size_t at = DF_RECORD_FIELDS; at < l.fixed; at += 4)
        if (at != l.length_at) iDF_SetFieldAt(f, at, words[n++]);
    return n;
}

#undef DF_LAYOUT_INLINE

#endif
