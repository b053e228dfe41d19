// df/records.cpp -- records in general: sizes by kind (from df/record_layout.h), checked access to
// a whole record in the image, placing prepared records, moving records, the header of the
// cursor record, property records, and copying a record with its graphic state into another
// segment.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "df/df_internal.h"
#include "platform/endian.h"

uint64_t iDF_GetSize(std::span<const uint8_t> rest) {
    if (rest.size() < 4) return rest.size() + 1; // not even a header word fits
    const DF_RecordLayout& l = iDF_Layout(iDF_RecordKind(rest.data()));
    if (!l.known()) {
        iDF_ErrorBox("iDF_GetSize");
        return 0;
    }
    if (l.tail == DF_Tail::None) return l.fixed;
    // The length word lying past the block, the record cannot fit it.
    if (rest.size() < l.length_at + 4u) return rest.size() + 1;
    return iDF_RecordBytes(l, load_u32(rest.data() + l.length_at));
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

// iDF_WriteRecord: the record's bytes where they now lie, or empty. `counted` false: the
// record is to be hidden, and a hidden record is no part of the segment's box.
std::span<uint8_t> write_record(DF_Segment* seg, std::span<const uint8_t> record,
                                bool counted = true) {
    std::span<uint8_t> rec;
    int32_t x = place(seg, record, &rec);
    if (x == 0) return {};
    // The flags byte stays as prepared; a new record is neither hidden nor selected.
    rec[0] = static_cast<uint8_t>(rec[0] & ~(DF_HIDDEN_BIT | DF_SELECTED_BIT));
    iDF_SetKind(rec.data(), iDF_RecordKind(rec.data()));
    store_u32(rec.data() + DF_RECORD_USER, 0); // the user word starts clear
    // A record appended now gets the state at the end of the stream; one inserted, the state at
    // the cursor.
    if (counted && !seg->extents_stale) iDF_GrowExtents(seg, seg->insert_mode ? seg->current : seg->end_state, rec);
    return rec;
}

} // namespace

int iDF_WriteRecord(DF_Segment* seg, std::span<const uint8_t> record) {
    return write_record(seg, record).empty() ? 0 : 1;
}

int iDF_WriteRecordFlagged(DF_Segment* seg, std::span<const uint8_t> record, int flags,
                           int hidden) {
    std::span<uint8_t> rec = write_record(seg, record, hidden == 0);
    if (rec.empty()) return 0;
    // Placing it marked the drawing changed.
    rec[DF_RECORD_FLAGS] = static_cast<uint8_t>(flags);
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

int DF_MoveRecord(DF_Segment* seg, int32_t dx, int32_t dy) {
    if (!iDF_CheckSegment(seg) || seg->cursor == 0) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    // The coordinate pairs that place a primitive move (wrapping as unsigned words do); other
    // records have none. A whole segment is moved record by record, so the pairs are found in
    // the kind's description rather than by decoding the record.
    int kind = iDF_RecordKind(rec.data());
    const DF_RecordLayout& l = iDF_Layout(kind);
    const uint32_t by[2] = {static_cast<uint32_t>(dx), static_cast<uint32_t>(dy)};
    for (size_t i = 0; i < 2u * l.points; ++i) {
        uint8_t* p = rec.data() + l.points_at + 4 * i;
        store_u32(p, load_u32(p) + by[i % 2]);
    }
    if (kind == DF_REC_INSTANCE) iDF_RefreshInstanceBox(seg, rec);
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

bool has_user_word(int kind) { return iDF_Layout(kind).primitive(); }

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
    if (rec[DF_RECORD_FLAGS] != static_cast<uint8_t>(flags)) {
        rec[DF_RECORD_FLAGS] = static_cast<uint8_t>(flags);
        iDF_Touch(seg->file);
    }
    return 1;
}

int DF_SetAppendedFlags(DF_Segment* seg, int32_t flags, int hidden) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = last_appended(seg);
    if (rec.empty()) {
        // Not known: the last record is found by walking to the end.
        DF_KeptCursor kept;
        iDF_KeepCursor(seg, kept);
        DF_SeekLast(seg);
        int ok = DF_SetRecordFlags(seg, flags) && DF_SetHidden(seg, hidden);
        iDF_PutCursor(seg, kept);
        return ok;
    }
    bool changed = rec[DF_RECORD_FLAGS] != static_cast<uint8_t>(flags);
    rec[DF_RECORD_FLAGS] = static_cast<uint8_t>(flags);
    if (set_bit(rec, DF_HIDDEN_BIT, hidden != 0)) {
        changed = true;
        seg->extents_stale = true; // as DF_SetHidden: the box counts no hidden record
        // and the record's area changed; the last record has the state at the stream's end
        DF_Rect box;
        if (iDF_RecordExtents(seg, seg->end_state, rec, &box)) DF_RectUnion(&seg->file->extents, &box);
    }
    if (changed) iDF_Touch(seg->file);
    return 1;
}

int DF_GetRecordFlags(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    return rec.empty() ? 0 : rec[DF_RECORD_FLAGS];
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
    if (set_bit(rec, DF_HIDDEN_BIT, on != 0)) {
        // Hidden records are left out of the segment's box: the cached one no longer holds.
        seg->extents_stale = true;
        // The record's area changed as a delete or a selection changes it.
        DF_Rect box;
        if (iDF_RecordExtents(seg, seg->current, rec, &box)) DF_RectUnion(&seg->file->extents, &box);
        iDF_Touch(seg->file);
    }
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
    if (load_i32(rec.data() + DF_RECORD_USER) != v) {
        store_i32(rec.data() + DF_RECORD_USER, v);
        iDF_Touch(seg->file);
    }
    return 1;
}

int32_t DF_GetUserWord(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || !has_user_word(iDF_RecordKind(rec.data()))) return -1;
    return load_i32(rec.data() + DF_RECORD_USER);
}

int32_t DF_GetInstanceCategory(DF_Segment* seg) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_INSTANCE) return 0;
    return load_i32(rec.data() + DF_INSTANCE_CATEGORY);
}

int iDF_GetInstanceBox(DF_Segment* seg, DF_Rect* out) {
    std::span<uint8_t> rec = cursor_item(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_INSTANCE || out == nullptr) return 0;
    // An instance record is never shorter than its fixed part (iDF_GetSize), so the box is
    // inside it.
    const uint8_t* box = rec.data() + DF_INSTANCE_BOX;
    *out = DF_Rect{load_i32(box), load_i32(box + 4), load_i32(box + 8), load_i32(box + 12)};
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
// Property records: "name=value" (df/record_layout.h)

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
    std::array<char, 80 + 1 + 128> text;
    std::memcpy(text.data(), name, n);
    text[n] = '=';
    std::memcpy(text.data() + n + 1, value, v);
    DF_RecordFields f;
    f.kind = DF_REC_PROPERTY;
    f.text = std::string_view(text.data(), n + 1 + v);
    std::array<uint8_t, iDF_RecordBytes(DF_REC_PROPERTY, 80 + 1 + 128)> area;
    size_t size = iDF_EncodeRecord(f, area);
    return iDF_WriteState(seg, std::span<const uint8_t>(area.data(), size));
}

int DF_ReadProperty(DF_Segment* seg, char* name_out, size_t name_size, char* value_out,
                    size_t value_size) {
    std::span<uint8_t> rec = cursor_item(seg);
    DF_RecordFields f;
    if (rec.empty() || iDF_RecordKind(rec.data()) != DF_REC_PROPERTY || !iDF_DecodeRecord(rec, f))
        return 0;
    std::string_view all = f.text;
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
    uint8_t flags = rec[DF_RECORD_FLAGS];
    bool hidden = (rec[0] & DF_HIDDEN_BIT) != 0;
    // The flags go onto the record just written, and only when one was: otherwise the last
    // record of the destination is someone else's.
    if (copy_item(source, destination, iDF_RecordKind(rec.data()))) {
        DF_KeptCursor kept;
        iDF_KeepCursor(destination, kept);
        DF_SeekLast(destination);
        DF_SetRecordFlags(destination, flags);
        DF_SetHidden(destination, hidden);
        iDF_PutCursor(destination, kept);
    }
    return 1;
}
