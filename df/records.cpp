// df/records.cpp -- records in general: sizes by kind, checked access to a whole record in the
// image, placing prepared records, moving records, the header of the cursor record, property
// records, and copying a record with its graphic state into another segment.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

// How the size of a record kind is found.
enum class SizeRule : uint8_t {
    None,        // the kind has no size
    Fixed,       // `bytes`
    Word3Plus1,  // bytes + word 3 + 1, rounded (a text or name of word 3 characters and NUL)
    Word1Plus1,  // bytes + word 1 + 1, rounded
    Word1,       // bytes + word 1, rounded (a text stored without terminator)
    Word3,       // bytes + word 3, rounded (a data block of word 3 bytes)
};

struct SizeEntry {
    SizeRule rule;
    uint8_t bytes;
};

constexpr SizeEntry size_entry(int kind) {
    switch (kind) {
    case 1: case 2: return {SizeRule::Fixed, 8};          // link, end
    case 3: return {SizeRule::Word3Plus1, 40};            // segment entry
    case 4: return {SizeRule::Fixed, 20};                 // point
    case 5: case 6: case 7: case 9: return {SizeRule::Fixed, 28};
    case 8: return {SizeRule::Fixed, 24};                 // circle
    case 10: return {SizeRule::Fixed, 32};                // arc
    case 11: return {SizeRule::Fixed, 36};
    case 12: return {SizeRule::Fixed, 48};                // four-point figure
    case 13: return {SizeRule::Word3Plus1, 24};           // text
    case 14: return {SizeRule::Word3Plus1, 56};           // instance
    case 20: case 21: case 22: case 23: case 24: case 25: case 26:
        return {SizeRule::Fixed, 8};                      // state records
    case 27: return {SizeRule::Fixed, 12};                // fill state record
    case 28: case 30: return {SizeRule::Fixed, 8};
    case 29: case 31: case 32: return {SizeRule::Word1Plus1, 8}; // text states, property
    case 33: return {SizeRule::Word1, 8};
    case 34: return {SizeRule::Fixed, 8};
    case 36: return {SizeRule::Fixed, 44};
    case 37: case 38: return {SizeRule::Fixed, 56};
    case 39: return {SizeRule::Fixed, 60};
    case 43: case 44: return {SizeRule::Fixed, 8};
    case 45: return {SizeRule::Word3, 20};                // wall-joint block
    case 46: return {SizeRule::Word3, 24};                // property block
    default: return {SizeRule::None, 0};
    }
}

} // namespace

uint64_t iDF_GetSize(std::span<const uint8_t> rest) {
    if (rest.size() < 4) return rest.size() + 1; // not even a header word fits
    SizeEntry e = size_entry(iDF_RecordKind(rest.data()));
    if (e.rule == SizeRule::None) {
        iDF_ErrorBox("iDF_GetSize");
        return 0;
    }
    if (e.rule == SizeRule::Fixed) return e.bytes;
    size_t word = (e.rule == SizeRule::Word1Plus1 || e.rule == SizeRule::Word1) ? 1 : 3;
    if (rest.size() < 4 * word + 4) return rest.size() + 1; // the length word lies past the block
    uint64_t n = load_u32(rest.data() + 4 * word);
    uint64_t size = e.bytes + n;
    if (e.rule == SizeRule::Word3Plus1 || e.rule == SizeRule::Word1Plus1) size += 1;
    return (size + 3) & ~uint64_t{3};
}

std::span<uint8_t> iDF_RecordAt(DF_File* file, int32_t w) {
    std::span<uint8_t> rest = iDF_BlockRest(file, w);
    if (rest.empty()) return {};
    uint64_t size = iDF_GetSize(rest);
    if (size == 0) return {};
    if (size > rest.size()) {
        iDF_InternalError();
        return {};
    }
    return rest.first(static_cast<size_t>(size));
}

// ---------------------------------------------------------------------------------------------
// Placing prepared records

namespace {

// Places `record` (its size from its own words) and copies it in; the room's word offset, or 0.
// `placed`, when given, receives the record's bytes where they now lie.
int32_t place(DF_Segment* seg, std::span<const uint8_t> record,
              std::span<uint8_t>* placed = nullptr) {
    if (!iDF_CheckSegment(seg) || record.size() < 8) return 0;
    uint64_t size = iDF_GetSize(record);
    if (size == 0 || size > record.size()) return 0;
    int32_t x = 0;
    uint8_t* at = iDF_Appends(seg) ? iDF_AppendInLastBlock(seg, static_cast<uint32_t>(size), &x)
                                   : nullptr;
    if (at == nullptr) {
        x = iDF_InsertSpace(seg, iDF_RecordKind(record.data()), static_cast<uint32_t>(size));
        if (x == 0) return 0;
        at = iDF_BlockRest(seg->file, x).data();
    }
    std::memcpy(at, record.data(), static_cast<size_t>(size));
    if (placed) *placed = std::span<uint8_t>(at, static_cast<size_t>(size));
    // Appended at the end of the stream: the end record follows it at once.
    seg->last_appended = x + static_cast<int32_t>(size / 4) == seg->end ? x : 0;
    return x;
}

// The record last appended to `seg`, when it still is the last of the stream; else empty.
std::span<uint8_t> last_appended(DF_Segment* seg) {
    if (seg->last_appended == 0) return {};
    std::span<uint8_t> rec = iDF_RecordAt(seg->file, seg->last_appended);
    if (rec.size() < 8 || seg->last_appended + static_cast<int32_t>(rec.size() / 4) != seg->end)
        return {};
    int kind = iDF_RecordKind(rec.data());
    if (kind == DF_REC_END || kind == DF_REC_LINK) return {};
    return rec;
}

} // namespace

namespace {

// iDF_WriteRecord: the record's bytes where they now lie, or empty.
std::span<uint8_t> write_record(DF_Segment* seg, std::span<const uint8_t> record) {
    std::span<uint8_t> rec;
    int32_t x = place(seg, record, &rec);
    if (x == 0) return {};
    // The flags byte stays as prepared; a new record is neither hidden nor selected.
    rec[0] = static_cast<uint8_t>(rec[0] & ~(DF_HIDDEN_BIT | DF_SELECTED_BIT));
    iDF_SetKind(rec.data(), iDF_RecordKind(rec.data()));
    store_u32(rec.data() + 8, 0);
    // A record appended now gets the state at the end of the stream; one inserted, the state at
    // the cursor.
    if (!seg->extents_stale) iDF_GrowExtents(seg, seg->insert_mode ? seg->current : seg->end_state, rec);
    return rec;
}

} // namespace

int iDF_WriteRecord(DF_Segment* seg, std::span<const uint8_t> record) {
    return write_record(seg, record).empty() ? 0 : 1;
}

int iDF_WriteRecordFlagged(DF_Segment* seg, std::span<const uint8_t> record, int flags,
                           int hidden) {
    std::span<uint8_t> rec = write_record(seg, record);
    if (rec.empty()) return 0;
    // Placing it marked the drawing changed.
    rec[1] = static_cast<uint8_t>(flags);
    if (hidden) rec[0] = static_cast<uint8_t>(rec[0] | DF_HIDDEN_BIT);
    return 1;
}

int iDF_WriteState(DF_Segment* seg, std::span<const uint8_t> record) {
    std::span<uint8_t> rec;
    if (place(seg, record, &rec) == 0) return 0;
    // Only item records are looked for there; a property record is one.
    if (iDF_RecordKind(record.data()) != DF_REC_PROPERTY) seg->last_appended = 0;
    store_u32(rec.data(), DF_RECORD_TAG | (load_u32(rec.data()) & 0x3Fu));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Moving records

namespace {

void add_i32(uint8_t* p, int32_t d) {
    store_i32(p, static_cast<int32_t>(static_cast<uint32_t>(load_i32(p)) + static_cast<uint32_t>(d)));
}

// Moves the coordinate pairs at `first` .. `last` (bytes, x then y each) by (dx, dy).
void move_pairs(uint8_t* rec, size_t first, size_t last, int32_t dx, int32_t dy) {
    for (size_t at = first; at <= last; at += 8) {
        add_i32(rec + at, dx);
        add_i32(rec + at + 4, dy);
    }
}

} // namespace

int DF_MoveRecord(DF_Segment* seg, int32_t dx, int32_t dy) {
    if (!iDF_CheckSegment(seg) || seg->cursor == 0) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    uint8_t* r = rec.data();
    switch (iDF_RecordKind(r)) {
    case DF_REC_POINT:
    case DF_REC_CIRCLE:
    case DF_REC_ARC: move_pairs(r, 12, 12, dx, dy); break;
    case DF_REC_LINE:
    case DF_REC_WALL:
    case DF_REC_BOX6:
    case DF_REC_BOX7:
    case DF_REC_BOX9:
    case DF_REC_KIND11: move_pairs(r, 12, 20, dx, dy); break;
    case DF_REC_QUAD: move_pairs(r, 12, 36, dx, dy); break;
    case DF_REC_TEXT: move_pairs(r, 16, 16, dx, dy); break;
    case DF_REC_INSTANCE:
        move_pairs(r, 20, 20, dx, dy);
        iDF_RefreshInstanceBox(seg, rec);
        break;
    case DF_REC_KIND36: move_pairs(r, 16, 24, dx, dy); break;
    default: break;
    }
    seg->extents_stale = true;
    iDF_Touch(seg->file);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Header of the cursor record

namespace {

// The cursor record, unless the cursor is before the first record or on the end record.
std::span<uint8_t> cursor_item(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return {};
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) == DF_REC_END) return {};
    return rec;
}

bool has_user_word(int kind) {
    return (kind >= DF_REC_POINT && kind <= DF_REC_INSTANCE) || kind == DF_REC_KIND36 ||
           kind == DF_REC_WALL;
}

// Sets or clears `bit` of the header; true when it changed.
bool set_bit(std::span<uint8_t> rec, uint8_t bit, bool on) {
    bool was = (rec[0] & bit) != 0;
    if (was == on) return false;
    rec[0] = static_cast<uint8_t>(on ? rec[0] | bit : rec[0] & ~bit);
    return true;
}

} // namespace

int DF_GetRecordKind(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    return rec.empty() ? 0 : iDF_RecordKind(rec.data());
}

int DF_SetRecordFlags(DF_Segment* seg, int32_t flags) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty()) return 0;
    if (rec[1] != static_cast<uint8_t>(flags)) {
        rec[1] = static_cast<uint8_t>(flags);
        iDF_Touch(seg->file);
    }
    return 1;
}

int DF_SetAppendedFlags(DF_Segment* seg, int32_t flags, int hidden) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = last_appended(seg);
    if (rec.empty()) {
        // Not known: the last record is found by walking to the end.
        DF_SavePosition(seg);
        DF_SeekLast(seg);
        int ok = DF_SetRecordFlags(seg, flags) && DF_SetHidden(seg, hidden);
        DF_RestorePosition(seg);
        return ok;
    }
    bool changed = rec[1] != static_cast<uint8_t>(flags);
    rec[1] = static_cast<uint8_t>(flags);
    if (set_bit(rec, DF_HIDDEN_BIT, hidden != 0)) changed = true;
    if (changed) iDF_Touch(seg->file);
    return 1;
}

int DF_GetRecordFlags(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    return rec.empty() ? 0 : rec[1];
}

int DF_SetSelected(DF_Segment* seg, int on) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty()) return 0;
    if (!set_bit(rec, DF_SELECTED_BIT, on != 0)) return 1;
    // Whatever shows the drawing learns which area changed.
    DF_Rect box;
    if (iDF_RecordExtents(seg, seg->current, rec, &box)) DF_RectUnion(&seg->file->extents, &box);
    seg->file->image_dirty = true;
    return 1;
}

int DF_SetHidden(DF_Segment* seg, int on) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty()) return 0;
    if (set_bit(rec, DF_HIDDEN_BIT, on != 0)) iDF_Touch(seg->file);
    return 1;
}

int DF_IsSelected(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    return !rec.empty() && (rec[0] & DF_SELECTED_BIT) ? 1 : 0;
}

int DF_IsHidden(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    return !rec.empty() && (rec[0] & DF_HIDDEN_BIT) ? 1 : 0;
}

int DF_SetUserWord(DF_Segment* seg, int32_t v) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || !has_user_word(iDF_RecordKind(rec.data()))) return 0;
    if (load_i32(rec.data() + 8) != v) {
        store_i32(rec.data() + 8, v);
        iDF_Touch(seg->file);
    }
    return 1;
}

int32_t DF_GetUserWord(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || !has_user_word(iDF_RecordKind(rec.data()))) return -1;
    return load_i32(rec.data() + 8);
}

int32_t DF_GetInstanceCategory(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_INSTANCE) return 0;
    return load_i32(rec.data() + 16);
}

int iDF_GetInstanceBox(DF_Segment* seg, DF_Rect* out) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_INSTANCE || out == nullptr) return 0;
    // An instance record is never shorter than 60 bytes (iDF_GetSize), so the box is inside it.
    out->left = load_i32(rec.data() + 40);
    out->top = load_i32(rec.data() + 44);
    out->right = load_i32(rec.data() + 48);
    out->bottom = load_i32(rec.data() + 52);
    return 1;
}

DF_Segment* DF_DropSymbolReference(DF_Segment* seg, const char* name) {
    if (!iDF_CheckSegment(seg) || name == nullptr) return nullptr;
    DF_Segment* symbol = DF_FindSegment(seg->file, name, DF_KIND_SYMBOL);
    if (symbol == nullptr) return nullptr;
    symbol->ref_count--;
    return symbol;
}

// ---------------------------------------------------------------------------------------------
// Property records: word 1 the length of the text, from byte 8 "name=value" and a NUL.

int DF_WriteProperty(DF_Segment* seg, const char* name, const char* value) {
    if (!iDF_CheckSegment(seg) || name == nullptr || value == nullptr) return 0;
    size_t n = std::strlen(name), v = std::strlen(value);
    if (n > 80) {
        DF_Error = DF_ERR_NAME_TOO_LONG;
        return 0;
    }
    if (v > 128) {
        DF_Error = DF_ERR_VALUE_TOO_LONG;
        return 0;
    }
    std::array<uint8_t, 8 + 80 + 1 + 128 + 4> area{};
    size_t len = n + 1 + v;
    iDF_SetKind(area.data(), DF_REC_PROPERTY);
    store_u32(area.data() + 4, static_cast<uint32_t>(len));
    std::memcpy(area.data() + 8, name, n);
    area[8 + n] = '=';
    std::memcpy(area.data() + 9 + n, value, v);
    size_t size = (8 + len + 1 + 3) & ~size_t{3};
    return iDF_WriteState(seg, std::span<const uint8_t>(area.data(), size));
}

int DF_ReadProperty(DF_Segment* seg, char* name_out, size_t name_size, char* value_out,
                    size_t value_size) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_PROPERTY) return 0;
    const char* text = reinterpret_cast<const char*>(rec.data() + 8);
    std::string_view all(text, strnlen(text, rec.size() - 8));
    size_t eq = all.find('=');
    std::string_view name = all.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : all.substr(eq + 1);
    auto copy = [](std::string_view from, char* out, size_t size) {
        if (out == nullptr || size == 0) return;
        size_t k = std::min(from.size(), size - 1);
        if (k != 0) std::memcpy(out, from.data(), k);
        out[k] = '\0';
    };
    copy(name, name_out, name_size);
    copy(value, value_out, value_size);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Copying a record into another segment

namespace {

// Gives `dst` the graphic state `s`, attribute by attribute, in the full-state order.
void copy_state(DF_Segment* dst, const DF_GraphicState& s) {
    DF_SetAttr20(dst, s.attr20);
    DF_SetAttr21(dst, s.attr21);
    DF_SetTextHeight(dst, s.text_height);
    DF_SetTextWidth(dst, s.text_width);
    DF_SetColor(dst, s.color);
    DF_SetAttr43(dst, s.attr43);
    DF_SetLineStyle(dst, s.line_style);
    DF_SetLineWeight(dst, s.line_weight);
    DF_SetFill(dst, s.fill_style, s.fill_color);
    DF_SetAttr28(dst, s.attr28);
    DF_SetAttr44(dst, s.attr44);
    DF_SetAttr29(dst, s.attr29.data());
    DF_SetAttr31(dst, s.attr31.data());
    DF_SetAttr30(dst, s.attr30);
}

// Writes into `dst` the record of `src`'s cursor, through its kind's reader and writer. 1 when
// a record was written.
int copy_item(DF_Segment* src, DF_Segment* dst, int kind) {
    int32_t w[11];
    int32_t r = 0;
    DF_Rect rect;
    // Room for the longest text a writer takes: a save copies every record, and a shorter
    // buffer would cut longer texts on every save.
    char text[232];
    switch (kind) {
    case DF_REC_POINT: return DF_ReadPoint(src, &w[0], &w[1]) && DF_WritePoint(dst, w[0], w[1]);
    case DF_REC_LINE:
        return DF_ReadLine(src, &w[0], &w[1], &w[2], &w[3], &r) &&
               DF_WriteLine(dst, w[0], w[1], w[2], w[3], r);
    case DF_REC_BOX6: return DF_ReadBox6(src, &rect, &r) && DF_WriteBox6(dst, &rect, r);
    case DF_REC_BOX7: return DF_ReadBox7(src, &rect, &r) && DF_WriteBox7(dst, &rect, r);
    case DF_REC_BOX9: return DF_ReadBox9(src, &rect, &r) && DF_WriteBox9(dst, &rect, r);
    case DF_REC_CIRCLE:
        return DF_ReadCircle(src, &w[0], &w[1], &w[2]) && DF_WriteCircle(dst, w[0], w[1], w[2]);
    case DF_REC_ARC:
        return DF_ReadArc(src, &w[0], &w[1], &w[2], &w[3], &w[4], &r) &&
               DF_WriteArc(dst, w[0], w[1], w[2], w[3], w[4], r);
    case DF_REC_QUAD: return DF_ReadQuad(src, w, &r) && DF_WriteQuad(dst, w, r);
    case DF_REC_TEXT:
        return DF_ReadText(src, &w[0], &w[1], &r, text, sizeof text) &&
               DF_WriteText(dst, w[0], w[1], r, text);
    case DF_REC_KIND36: return DF_ReadKind36(src, w, &r) && DF_WriteKind36(dst, w, r);
    case DF_REC_WALL: return DF_ReadWall(src, w, &r) && DF_WriteWall(dst, w, r);
    case DF_REC_INSTANCE: return iDF_CopyInstance(src, dst);
    case DF_REC_PROPERTY: {
        char name[81], value[129];
        return DF_ReadProperty(src, name, sizeof name, value, sizeof value) &&
               DF_WriteProperty(dst, name, value);
    }
    default: return 0;
    }
}

} // namespace

int DF_CopyRecord(DF_Segment* source, DF_Segment* destination) {
    if (!iDF_CheckSegment(source) || !iDF_CheckSegment(destination)) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(source);
    if (rec.empty()) return 0;
    if (!DF_AtPrimitive(destination)) DF_NextPrimitive(destination);
    copy_state(destination, source->current);
    uint8_t flags = rec[1];
    bool hidden = (rec[0] & DF_HIDDEN_BIT) != 0;
    // The flags go onto the record just written, and only when one was: otherwise the last
    // record of the destination is someone else's.
    if (copy_item(source, destination, iDF_RecordKind(rec.data()))) {
        DF_SavePosition(destination);
        DF_SeekLast(destination);
        DF_SetRecordFlags(destination, flags);
        DF_SetHidden(destination, hidden);
        DF_RestorePosition(destination);
    }
    return 1;
}
