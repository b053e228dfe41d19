// convert/primitive.cpp -- one legacy record into the new drawing: its graphic attributes, the
// record itself, its flags; and the post-processing of symbol, polyline and polygon segments.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "convert/convert.h"
#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_decode.h"
#include "platform/platform.h"

namespace {

// Flags-byte bits the post-processing uses.
constexpr int START_BIT_1 = 0x01;
constexpr int START_BIT_2 = 0x02;
constexpr int END_BIT = 0x08;
constexpr int MEMBER_BIT = 0x10;
constexpr int HIDDEN_MEMBER_BITS = 0x60;
// Bits 4, 5 and 6 of the flags byte are the post-processing's own and are not carried over.
constexpr int CARRIED_FLAGS = 0xff8f;

// Wall and display settings of the legacy drawing that the current format keeps elsewhere.
constexpr const char* DROPPED_PROPERTIES[] = {
    "$wallwidth",      "$walllinestyle", "$walllineweight", "$wallfillstyle",
    "$wallfillcolor",  "$wallfillindex", "$singlelinewalls", "$hidedoors",
};

// Gives `seg` the attribute state of the legacy record, attribute by attribute, in the order
// every full state is set. Kind 36 is drawn in line style 8.
void copy_attributes(const LegacySegment* l, DF_Segment* seg, int kind) {
    char text[132];
    DF_SetAttr20(seg, LegacyGetAttr20(l));
    DF_SetAttr21(seg, LegacyGetAttr21(l));
    DF_SetTextHeight(seg, LegacyGetTextHeight(l));
    DF_SetTextWidth(seg, LegacyGetTextWidth(l));
    DF_SetColor(seg, LegacyGetColor(l));
    DF_SetAttr43(seg, LegacyGetAttr43(l));
    DF_SetLineStyle(seg, kind == 36 ? 8 : LegacyGetLineStyle(l));
    DF_SetLineWeight(seg, LegacyGetLineWeight(l));
    int32_t fill_color = 0;
    int16_t fill_style = LegacyGetFill(l, &fill_color);
    DF_SetFill(seg, fill_style, fill_color);
    DF_SetAttr28(seg, LegacyGetAttr28(l));
    DF_SetAttr44(seg, LegacyGetAttr44(l));
    DF_SetAttr29(seg, LegacyGetAttr29(l, text, sizeof text));
    DF_SetAttr31(seg, LegacyGetAttr31(l, text, sizeof text));
    DF_SetAttr30(seg, LegacyGetAttr30(l));
}

using Fate = DF_RecordFate;

// What became of a record that was decoded (`read`) and then written or not (`written`).
Fate fate_of(bool read, bool written) {
    if (!read) return Fate::OutsideArea;
    return written ? Fate::Written : Fate::NotWritten;
}

Fate convert_property(const LegacySegment* l, DF_Segment* seg, std::string* dropped_name) {
    char name[81], value[129];
    if (!LegacyReadProperty(l, name, sizeof name, value, sizeof value)) return Fate::Unreadable;
    for (const char* dropped : DROPPED_PROPERTIES)
        if (std::strcmp(name, dropped) == 0) {
            if (dropped_name) *dropped_name = name;
            return Fate::DroppedProperty;
        }
    // The current format's background is always white.
    if (std::strcmp(name, "$background") == 0) std::snprintf(value, sizeof value, "%d", 0xffffff);
    return DF_WriteProperty(seg, name, value) ? Fate::Written : Fate::NotWritten;
}

// The symbol name of the legacy instance record at the cursor (its text after 12 bytes).
std::string instance_symbol(const LegacySegment* l) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(l);
    if (rec.size() <= 12) return {};
    const char* s = reinterpret_cast<const char*>(rec.data() + 12);
    return std::string(s, strnlen(s, rec.size() - 12));
}

// Why an instance record came out unwritten: its symbol is not in the legacy drawing, it is
// there but not yet in the new one, or (the symbol being there) the record could not be placed.
Fate instance_fate(LegacyFile* legacy, const LegacySegment* l, DF_Segment* seg, bool read) {
    std::string name = instance_symbol(l);
    if (LegacyFindSegment(legacy, name.c_str(), LEGACY_KIND_SYMBOL) == nullptr)
        return Fate::SymbolMissing;
    if (!read) return Fate::OutsideArea;
    if (DF_FindSegment(DF_GetSegmentFile(seg), name.c_str(), DF_KIND_SYMBOL) == nullptr)
        return Fate::SymbolLater;
    return Fate::NotWritten;
}

// Writes the record at the legacy cursor into `seg` and says what became of it; a property
// record counts as written too: it carries flags like any other.
Fate convert_record(LegacyFile* legacy, const LegacySegment* l, DF_Segment* seg, int kind,
                    int symbol, std::string* dropped_name) {
    int16_t v[10];
    char text[132];
    bool read = false;
    switch (kind) {
    case 4:
        read = LegacyReadPoint(l, &v[0], &v[1], symbol);
        return fate_of(read, read && DF_WritePoint(seg, v[0], v[1]));
    case 5:
        read = LegacyReadLine(l, &v[0], &v[1], &v[2], &v[3], symbol);
        return fate_of(read, read && DF_WriteLine(seg, v[0], v[1], v[2], v[3], 0));
    case 6:
    case 7:
    case 9: {
        auto decode = kind == 6 ? LegacyReadBox6 : kind == 7 ? LegacyReadBox7 : LegacyReadBox9;
        auto write = kind == 6 ? DF_WriteBox6 : kind == 7 ? DF_WriteBox7 : DF_WriteBox9;
        if (!decode(l, &v[0], &v[1], &v[2], &v[3], symbol)) return Fate::OutsideArea;
        DF_Rect corners{v[0], v[1], v[2], v[3]};
        return fate_of(true, write(seg, &corners, 0));
    }
    case 8:
        read = LegacyReadCircle(l, &v[0], &v[1], &v[2], symbol);
        return fate_of(read, read && DF_WriteCircle(seg, v[0], v[1], v[2]));
    case 10:
        read = LegacyReadArc(l, &v[0], &v[1], &v[2], &v[3], &v[4], symbol);
        return fate_of(read, read && DF_WriteArc(seg, v[0], v[1], v[2], v[3], v[4], 0));
    case 12: {
        int16_t points[8], param = 0;
        if (!LegacyReadQuad(l, points, &param, symbol)) return Fate::OutsideArea;
        int32_t words[9];
        for (int i = 0; i < 8; ++i) words[i] = points[i];
        words[8] = param;
        return fate_of(true, DF_WriteQuad(seg, words, 0));
    }
    case 13:
        read = LegacyReadText(l, &v[0], &v[1], text, sizeof text, symbol);
        return fate_of(read, read && DF_WriteText(seg, v[0], v[1], LegacyGetTextAngle(l), text));
    case 14:
        read = LegacyReadInstance(l, &v[0], &v[1], &v[2], text, sizeof text, symbol);
        if (read && DF_WriteInstance(seg, v[0], v[1], v[2], 1.0f, 1.0f, text)) return Fate::Written;
        return instance_fate(legacy, l, seg, read);
    case 32: return convert_property(l, seg, dropped_name);
    case 36: {
        if (!LegacyReadKind36(l, v, symbol)) return Fate::OutsideArea;
        if (LegacyGetLineStyle(l) == 8)
            return fate_of(true, DF_WriteLine(seg, v[1], v[2], v[3], v[4], 0));
        // Type, both points, the spread and the parameter at 16; the width and the last
        // parameter have no place in the new record.
        int32_t words[8] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        return fate_of(true, DF_WriteKind36(seg, words, 0));
    }
    case 15: case 16: case 17: case 18: case 19: case 34:
    case 37: case 38: case 39: case 40: case 41: case 42: {
        char message[64];
        std::snprintf(message, sizeof message, "DF_ConvertPrimitive: Unknown primitive 0x%x", kind);
        pf_message_box(DF_ERROR_TITLE, message);
        return Fate::NoConverter;
    }
    default: return Fate::NoConverter;
    }
}

} // namespace

int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* l, DF_Segment* seg, int symbol,
                        DF_RecordFate* fate, std::string* dropped_property) {
    if (!DF_AtPrimitive(seg)) DF_NextPrimitive(seg);
    int kind = LegacyRecordKind(l);
    copy_attributes(l, seg, kind);
    Fate f = convert_record(legacy, l, seg, kind, symbol, dropped_property);
    if (fate) *fate = f;
    if (f != Fate::Written) return 1;
    // The record just appended is the last of the stream.
    DF_SavePosition(seg);
    DF_SeekLast(seg);
    DF_SetRecordFlags(seg, LegacyRecordFlags(l) & CARRIED_FLAGS);
    DF_SetHidden(seg, LegacyIsHidden(l));
    DF_RestorePosition(seg);
    return 1;
}

int DF_ClosePolylineRuns(DF_Segment* seg) {
    if (DF_GetSegmentFile(seg) == nullptr) return 0;
    bool open = false, ended = false;
    DF_Position* last = nullptr;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        if (DF_GetRecordKind(seg) != DF_REC_LINE) continue;
        int f = DF_GetRecordFlags(seg);
        if (f & (START_BIT_1 | START_BIT_2)) {
            if (open && last) {
                // A new run starts: the previous line closes the open one. The walk goes on
                // from there and meets the starting line again.
                DF_GotoPosition(seg, last);
                DF_SetRecordFlags(seg, DF_GetRecordFlags(seg) | END_BIT);
                f = DF_GetRecordFlags(seg);
            } else {
                open = true;
            }
        }
        if (f & END_BIT) ended = true;
        if (open && ended) open = ended = false;
        if (last) DF_DropPosition(seg, last);
        last = DF_PushPosition(seg);
    }
    if (open && !ended && last) {
        DF_GotoPosition(seg, last);
        DF_SetRecordFlags(seg, DF_GetRecordFlags(seg) | END_BIT);
    }
    if (last) DF_DropPosition(seg, last);
    return 1;
}

int DF_MarkPolyline(DF_Segment* seg, int polygon) {
    if (DF_GetSegmentFile(seg) == nullptr) return 0;
    DF_Rewind(seg);
    DF_NextPrimitive(seg);
    if (!DF_IsHidden(seg)) return 1; // not drawn as a polyline
    int start = polygon == 0 ? START_BIT_2 : START_BIT_1;
    bool first = true;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        int f = DF_GetRecordFlags(seg);
        if (DF_IsHidden(seg)) {
            f |= HIDDEN_MEMBER_BITS;
        } else {
            f |= MEMBER_BIT;
            if (first) f |= start;
            first = false;
        }
        DF_SetRecordFlags(seg, f);
    }
    return 1;
}

int DF_IsPolygonName(const char* name) {
    if (name == nullptr) return 0;
    if (std::strncmp(name, "POLG", 4) == 0) return 1;
    for (const char* prefix : {"PA", "GA", "HA", "EA"})
        if (std::strncmp(name, prefix, 2) == 0) return 1;
    return 0;
}
