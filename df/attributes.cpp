// df/attributes.cpp -- the graphic state: its reset values, how state records change it, and the
// attribute operations that write state records and read the state at the cursor.
//
// Sections: reset and application of state records; attribute descriptions; setters; getters;
// record-level setters.
//
// The state records (kinds 20 to 31, 33, 43 and 44) are laid out in df/record_layout.h.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "df/df_internal.h"
#include "platform/endian.h"

// ---------------------------------------------------------------------------------------------
// Reset and application of state records

void iDF_ResetState(DF_GraphicState& state) { state = DF_GraphicState{}; }

bool iDF_IsStateKind(int kind) {
    return (kind >= 20 && kind <= 31) || kind == 33 || kind == 43 || kind == 44;
}

namespace {

// Copies the NUL-terminated text of the state record `record` into a fixed field, cut to its
// room and to the record.
void copy_state_text(std::span<const uint8_t> record, std::array<char, 132>& field) {
    size_t avail = record.size() > DF_STATE_TEXT ? record.size() - DF_STATE_TEXT : 0;
    const char* text = reinterpret_cast<const char*>(record.data() + DF_STATE_TEXT);
    size_t n = strnlen(text, avail);
    if (n > field.size() - 1) n = field.size() - 1;
    std::memcpy(field.data(), text, n);
    field[n] = '\0';
}

} // namespace

int iDF_ApplyState(DF_Segment* seg, std::span<const uint8_t> record) {
    if (!iDF_CheckSegment(seg) || record.size() < DF_STATE_SIZE) return 0;
    int kind = iDF_RecordKind(record.data());
    if (kind == DF_REC_LINK) return 0;
    if (!iDF_IsStateKind(kind)) return 1;
    DF_GraphicState& s = seg->current;
    int32_t v = load_i32(record.data() + DF_STATE_VALUE);
    switch (kind) {
    case 20: s.attr20 = v; break;
    case 21: s.attr21 = v; break;
    case 22: s.text_height = v; break;
    case 23: s.text_width = v; break;
    case 24: s.color = v; break;
    case 25: s.line_style = v; break;
    case 26: s.line_weight = v; break;
    case 27:
        s.fill_style = v;
        s.fill_color = record.size() >= DF_FILL_SIZE ? load_i32(record.data() + DF_FILL_COLOR) : 0;
        break;
    case 28: s.attr28 = v; break;
    case 29: copy_state_text(record, s.attr29); break;
    case 30: s.attr30 = v; break;
    case 31: copy_state_text(record, s.attr31); break;
    case 33: {
        const char* text = reinterpret_cast<const char*>(record.data() + DF_STATE_TEXT);
        s.attr33.emplace(text, strnlen(text, record.size() - DF_STATE_TEXT));
        break;
    }
    case 43: s.attr43 = v; break;
    case 44: s.attr44 = v; break;
    default: break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Attribute descriptions
//
// Every attribute operation is one of three shapes (a number, the fill pair, a fixed text) over
// one field of DF_GraphicState and one state record kind. A description names the field, the
// kind and what a change does to the cached boxes; the shared setters below work on any of them
// through the same small interface:
//   Value               what a caller passes (a text is cut to its field's room first)
//   Kept                a copy of the value that outlives the state it was taken from
//   holds(state, v)     whether v is the value in force in `state`
//   store(state, v)     makes v the value of `state`
//   keep(state)         the value of `state`, kept; value(kept) gives it back as a Value
//   record(v)           the state record that sets v
//   carry(record, v)    rewrites a placed record of the kind in place so that it sets v; false
//                       when v does not fit it

namespace {

// What a change of the attribute does besides writing its state record.
enum class Marks : uint8_t {
    None,
    Boxes,           // record boxes depend on it: the segment's box goes stale
    BoxesAndDrawing, // as Boxes, and the drawing is marked changed
};

// A state record prepared for iDF_WriteState; large enough for the longest text record.
struct StateRecord {
    std::array<uint8_t, DF_STATE_TEXT + 132> bytes; // the first `size` bytes are the record
    size_t size = 0;

    StateRecord(int kind, size_t n) : size(n) {
        std::memset(bytes.data(), 0, n);
        iDF_SetKind(bytes.data(), kind);
    }
    uint8_t* at(size_t offset) { return bytes.data() + offset; }
    std::span<const uint8_t> span() const { return {bytes.data(), size}; }
};

struct NumberAttr {
    using Value = int32_t;
    using Kept = int32_t;
    int kind;
    int32_t DF_GraphicState::*field;
    Marks marks;

    bool holds(const DF_GraphicState& s, Value v) const { return s.*field == v; }
    void store(DF_GraphicState& s, Value v) const { s.*field = v; }
    Kept keep(const DF_GraphicState& s) const { return s.*field; }
    static Value value(const Kept& k) { return k; }
    StateRecord record(Value v) const {
        StateRecord r(kind, DF_STATE_SIZE);
        store_i32(r.at(DF_STATE_VALUE), v);
        return r;
    }
    bool carry(std::span<uint8_t> rec, Value v) const {
        if (rec.size() < DF_STATE_SIZE) return false;
        store_i32(rec.data() + DF_STATE_VALUE, v);
        return true;
    }
};

struct Fill {
    int32_t style;
    int32_t color;
};

struct FillAttr {
    using Value = Fill;
    using Kept = Fill;
    int kind = 27;
    Marks marks = Marks::None;

    bool holds(const DF_GraphicState& s, Value v) const {
        return s.fill_style == v.style && s.fill_color == v.color;
    }
    void store(DF_GraphicState& s, Value v) const {
        s.fill_style = v.style;
        s.fill_color = v.color;
    }
    Kept keep(const DF_GraphicState& s) const { return {s.fill_style, s.fill_color}; }
    static Value value(const Kept& k) { return k; }
    StateRecord record(Value v) const {
        StateRecord r(kind, DF_FILL_SIZE);
        store_i32(r.at(DF_FILL_STYLE), v.style);
        store_i32(r.at(DF_FILL_COLOR), v.color);
        return r;
    }
    bool carry(std::span<uint8_t> rec, Value v) const {
        if (rec.size() < DF_FILL_SIZE) return false;
        store_i32(rec.data() + DF_FILL_STYLE, v.style);
        store_i32(rec.data() + DF_FILL_COLOR, v.color);
        return true;
    }
};

using TextField = std::array<char, 132>;

// The text held in a fixed field, up to its NUL (at most the field's room of 131 characters).
std::string_view field_text(const TextField& field) {
    return {field.data(), strnlen(field.data(), field.size() - 1)};
}

struct TextAttr {
    using Value = std::string_view;
    using Kept = TextField; // the 132-byte area that keeps an old text
    int kind;
    TextField DF_GraphicState::*field;
    Marks marks;

    bool holds(const DF_GraphicState& s, Value v) const { return field_text(s.*field) == v; }
    void store(DF_GraphicState& s, Value v) const {
        TextField& f = s.*field;
        f.fill('\0');
        std::memcpy(f.data(), v.data(), v.size());
    }
    Kept keep(const DF_GraphicState& s) const { return s.*field; }
    static Value value(const Kept& k) { return field_text(k); }
    StateRecord record(Value v) const {
        StateRecord r(kind, static_cast<size_t>(iDF_RecordBytes(kind, v.size())));
        store_u32(r.at(DF_STATE_TEXT_LENGTH), static_cast<uint32_t>(v.size()));
        std::memcpy(r.at(DF_STATE_TEXT), v.data(), v.size());
        return r;
    }
    // Word 1 keeps sizing the record; the text ends at its NUL, as every reader takes it.
    bool carry(std::span<uint8_t> rec, Value v) const {
        if (rec.size() < DF_STATE_TEXT || v.size() + 1 > rec.size() - DF_STATE_TEXT) return false;
        std::memset(rec.data() + DF_STATE_TEXT, 0, rec.size() - DF_STATE_TEXT);
        std::memcpy(rec.data() + DF_STATE_TEXT, v.data(), v.size());
        return true;
    }
};

// A caller's text as the value of a fixed text field: null is the empty text, and a text longer
// than the field's room of 131 characters is cut there, so that what is compared, stored and
// written is what the state can hold and a walk gives back.
std::string_view text_value(const char* text) {
    if (text == nullptr) text = "";
    return {text, strnlen(text, sizeof(TextField) - 1)};
}

constexpr NumberAttr kAttr20{20, &DF_GraphicState::attr20, Marks::None};
constexpr NumberAttr kAttr21{21, &DF_GraphicState::attr21, Marks::None};
constexpr NumberAttr kTextHeight{22, &DF_GraphicState::text_height, Marks::Boxes};
constexpr NumberAttr kTextWidth{23, &DF_GraphicState::text_width, Marks::Boxes};
constexpr NumberAttr kColor{24, &DF_GraphicState::color, Marks::None};
constexpr NumberAttr kLineStyle{25, &DF_GraphicState::line_style, Marks::BoxesAndDrawing};
constexpr NumberAttr kLineWeight{26, &DF_GraphicState::line_weight, Marks::BoxesAndDrawing};
constexpr FillAttr kFill{};
constexpr NumberAttr kAttr28{28, &DF_GraphicState::attr28, Marks::None};
constexpr TextAttr kAttr29{29, &DF_GraphicState::attr29, Marks::None};
constexpr NumberAttr kAttr30{30, &DF_GraphicState::attr30, Marks::None};
constexpr TextAttr kAttr31{31, &DF_GraphicState::attr31, Marks::None};
constexpr NumberAttr kAttr43{43, &DF_GraphicState::attr43, Marks::None};
constexpr NumberAttr kAttr44{44, &DF_GraphicState::attr44, Marks::None};

// ---------------------------------------------------------------------------------------------
// Setters

// The marks a changed value leaves: boxes to measure again, and for some the drawing changed.
template <class A>
void mark_changed(DF_Segment* seg, const A& a) {
    if (a.marks != Marks::None) seg->extents_stale = true;
    if (a.marks == Marks::BoxesAndDrawing) iDF_Touch(seg->file);
}

// The append-mode part of set_attribute, for a segment already checked and whose end state is
// up to date.
template <class A>
int append_attribute(DF_Segment* seg, const A& a, typename A::Value v) {
    if (a.holds(seg->end_state, v)) return 1;
    if (!iDF_WriteState(seg, a.record(v).span())) return 0;
    a.store(seg->end_state, v);
    mark_changed(seg, a);
    return 1;
}

// Writes a state record for `v` unless v is already in force: at the end of the stream
// (compared with end_state) in append mode, in front of the cursor record (compared with
// `current`, which the record changes only once a walk passes it) in insert mode. 1 when v is in
// force afterwards; 0 for an invalid segment or when the record could not be placed.
//
// end_state takes v only once the record is in the stream. When no room can be had (reported as
// "Out of Memory!"), end_state keeps the value the stream still ends with and the setter fails:
// a value that reached end_state without its record would make every later call believe it in
// force and never write it, and the records appended afterwards would silently take the old one.
template <class A>
int set_attribute(DF_Segment* seg, const A& a, typename A::Value v) {
    if (!iDF_CheckSegment(seg)) return 0;
    if (!seg->insert_mode) {
        iDF_UpdateEndState(seg);
        return append_attribute(seg, a, v);
    }
    if (a.holds(seg->current, v)) return 1;
    if (!iDF_WriteState(seg, a.record(v).span())) return 0;
    mark_changed(seg, a);
    return 1;
}

// Gives every attribute of `a` to `set`, in the order of a record's full state; 1 when every
// call returned 1.
template <class Set>
int set_all(const DF_Attributes* a, Set set) {
    int ok = set(kAttr20, a->attr20);
    ok &= set(kAttr21, a->attr21);
    ok &= set(kTextHeight, a->text_height);
    ok &= set(kTextWidth, a->text_width);
    ok &= set(kColor, a->color);
    ok &= set(kAttr43, a->attr43);
    ok &= set(kLineStyle, a->line_style);
    ok &= set(kLineWeight, a->line_weight);
    ok &= set(kFill, Fill{a->fill_style, a->fill_color});
    ok &= set(kAttr28, a->attr28);
    ok &= set(kAttr44, a->attr44);
    ok &= set(kAttr29, text_value(a->attr29));
    ok &= set(kAttr31, text_value(a->attr31));
    ok &= set(kAttr30, a->attr30);
    return ok;
}

} // namespace

void DF_DefaultAttributes(DF_Attributes* a) {
    if (a != nullptr) *a = DF_Attributes{};
}

int DF_SetAttributes(DF_Segment* seg, const DF_Attributes* a) {
    if (!iDF_CheckSegment(seg) || a == nullptr) return 0;
    if (seg->insert_mode)
        return set_all(a, [seg](const auto& attr, auto v) { return set_attribute(seg, attr, v); });
    // At the end of the stream: the end state is brought up to date once, and each setter
    // keeps it so.
    iDF_UpdateEndState(seg);
    // Most values are in force already: those are told apart here, without a call each.
    return set_all(a, [seg](const auto& attr, auto v) {
        return attr.holds(seg->end_state, v) ? 1 : append_attribute(seg, attr, v);
    });
}

int DF_SetAttr20(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr20, v); }
int DF_SetAttr21(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr21, v); }
int DF_SetTextHeight(DF_Segment* seg, int32_t v) { return set_attribute(seg, kTextHeight, v); }
int DF_SetTextWidth(DF_Segment* seg, int32_t v) { return set_attribute(seg, kTextWidth, v); }
int DF_SetColor(DF_Segment* seg, int32_t v) { return set_attribute(seg, kColor, v); }
int DF_SetLineStyle(DF_Segment* seg, int32_t v) { return set_attribute(seg, kLineStyle, v); }
int DF_SetLineWeight(DF_Segment* seg, int32_t v) { return set_attribute(seg, kLineWeight, v); }
int DF_SetFill(DF_Segment* seg, int32_t style, int32_t color) {
    return set_attribute(seg, kFill, Fill{style, color});
}
int DF_SetAttr28(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr28, v); }
int DF_SetAttr29(DF_Segment* seg, const char* text) {
    return set_attribute(seg, kAttr29, text_value(text));
}
int DF_SetAttr30(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr30, v); }
int DF_SetAttr31(DF_Segment* seg, const char* text) {
    return set_attribute(seg, kAttr31, text_value(text));
}
int DF_SetAttr43(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr43, v); }
int DF_SetAttr44(DF_Segment* seg, int32_t v) { return set_attribute(seg, kAttr44, v); }

// ---------------------------------------------------------------------------------------------
// Getters: the state at the cursor, as the last walk left it.

namespace {

int32_t get_number(DF_Segment* seg, const NumberAttr& a, int32_t invalid = 0) {
    return iDF_CheckSegment(seg) ? seg->current.*a.field : invalid;
}

char* get_text(DF_Segment* seg, const TextAttr& a, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    out[0] = '\0';
    if (!iDF_CheckSegment(seg)) return out;
    std::string_view text = field_text(seg->current.*a.field);
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return out;
}

} // namespace

int32_t DF_GetAttr20(DF_Segment* seg) { return get_number(seg, kAttr20); }
int32_t DF_GetAttr21(DF_Segment* seg) { return get_number(seg, kAttr21); }
int32_t DF_GetTextHeight(DF_Segment* seg) { return get_number(seg, kTextHeight); }
int32_t DF_GetTextWidth(DF_Segment* seg) { return get_number(seg, kTextWidth); }
int32_t DF_GetColor(DF_Segment* seg) { return get_number(seg, kColor, -1); }
int32_t DF_GetLineStyle(DF_Segment* seg) { return get_number(seg, kLineStyle); }
int32_t DF_GetLineWeight(DF_Segment* seg) { return get_number(seg, kLineWeight); }
int32_t DF_GetFill(DF_Segment* seg, int32_t* color) {
    if (!iDF_CheckSegment(seg)) return -1;
    if (color) *color = seg->current.fill_color;
    return seg->current.fill_style;
}
int32_t DF_GetAttr28(DF_Segment* seg) { return get_number(seg, kAttr28); }
char* DF_GetAttr29(DF_Segment* seg, char* out, size_t size) {
    return get_text(seg, kAttr29, out, size);
}
int32_t DF_GetAttr30(DF_Segment* seg) { return get_number(seg, kAttr30); }
char* DF_GetAttr31(DF_Segment* seg, char* out, size_t size) {
    return get_text(seg, kAttr31, out, size);
}
int32_t DF_GetAttr43(DF_Segment* seg) { return get_number(seg, kAttr43); }
int32_t DF_GetAttr44(DF_Segment* seg) { return get_number(seg, kAttr44); }

// ---------------------------------------------------------------------------------------------
// Record-level setters

namespace {

// Gives the item record at the cursor alone the value `v`: a state record with v goes in front
// of it and one with the old value behind it, so every other record keeps its state (both are
// written even when a neighbouring state record makes one redundant). The cursor ends on the
// item record with `current` holding v; end_state is untouched. 1 when v is
// in force for the record; 0 for an invalid segment, when the cursor is not on an item record
// (a state record under it is applied by the test), or when a state record could not be placed.
template <class A>
int set_record_attribute(DF_Segment* seg, const A& a, typename A::Value v) {
    if (!iDF_CheckSegment(seg) || !DF_AtPrimitive(seg)) return 0;
    if (a.holds(seg->current, v)) return 1;
    const typename A::Kept old = a.keep(seg->current);
    const bool was_insert = seg->insert_mode;
    DF_SetInsertMode(seg, 1);
    if (!set_attribute(seg, a, v)) { // nothing was placed; the cursor is where it was
        DF_SetInsertMode(seg, was_insert);
        return 0;
    }
    const int32_t w_front = seg->cursor; // the new state record, in front of the item record
    DF_NextPrimitive(seg);               // applies it and stops on the item record again
    DF_KeptCursor kept;
    iDF_KeepCursor(seg, kept);
    DF_Step(seg); // onto the record after the item record
    int rc = set_attribute(seg, a, A::value(old));
    DF_SetInsertMode(seg, was_insert);
    iDF_PutCursor(seg, kept);
    if (!rc) {
        // The old value could not be put behind the item record, so the record in front would
        // change every record up to the next one of its kind. The failed placement moved
        // nothing, so that record is still where it was put: make it set the old value again,
        // which leaves the stream meaning what it did before. (A text record shorter than the
        // old text cannot take it; then the new text stays in force from the item record on.)
        std::span<uint8_t> front = iDF_RecordAt(seg->file, w_front);
        if (!front.empty() && a.carry(front, A::value(old))) a.store(seg->current, A::value(old));
    }
    if (a.marks != Marks::None) {
        seg->extents_stale = true;
        iDF_Touch(seg->file);
    }
    return rc;
}

} // namespace

int DF_SetRecordAttr20(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr20, v); }
int DF_SetRecordAttr21(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr21, v); }
int DF_SetRecordTextHeight(DF_Segment* seg, int32_t v) {
    return set_record_attribute(seg, kTextHeight, v);
}
int DF_SetRecordTextWidth(DF_Segment* seg, int32_t v) {
    return set_record_attribute(seg, kTextWidth, v);
}
int DF_SetRecordColor(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kColor, v); }
int DF_SetRecordLineStyle(DF_Segment* seg, int32_t v) {
    return set_record_attribute(seg, kLineStyle, v);
}
int DF_SetRecordLineWeight(DF_Segment* seg, int32_t v) {
    return set_record_attribute(seg, kLineWeight, v);
}
int DF_SetRecordFill(DF_Segment* seg, int32_t style, int32_t color) {
    return set_record_attribute(seg, kFill, Fill{style, color});
}
int DF_SetRecordAttr28(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr28, v); }
int DF_SetRecordAttr29(DF_Segment* seg, const char* text) {
    return set_record_attribute(seg, kAttr29, text_value(text));
}
int DF_SetRecordAttr30(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr30, v); }
int DF_SetRecordAttr31(DF_Segment* seg, const char* text) {
    return set_record_attribute(seg, kAttr31, text_value(text));
}
int DF_SetRecordAttr43(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr43, v); }
int DF_SetRecordAttr44(DF_Segment* seg, int32_t v) { return set_record_attribute(seg, kAttr44, v); }
