// convert/primitive.cpp -- one legacy record into the new drawing: its graphic attributes, the
// record itself, its flags; and the post-processing of symbol, polyline and polygon segments.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "convert/convert.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_internal.h"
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
int copy_attributes(const LegacySegment* l, DF_Segment* seg, int kind) {
    if (!iLegacySegmentLive(l)) return 0;
    // The state's fields as the getters give them; the colours through the palette. The texts
    // are NUL-terminated in their fields, and the setter keeps 131 characters of each, as many
    // as the getters would hand over.
    const LegacyAttributes& s = l->attrs;
    DF_Attributes a;
    a.attr20 = s.attr20;
    a.attr21 = s.attr21;
    a.text_height = s.text_height;
    a.text_width = s.text_width;
    a.color = LegacyGetColor(l);
    a.attr43 = s.attr43;
    a.line_style = kind == 36 ? 8 : s.line_style;
    a.line_weight = s.line_weight;
    a.fill_style = LegacyGetFill(l, &a.fill_color);
    a.attr28 = s.attr28;
    a.attr44 = s.attr44;
    a.attr29 = s.attr29.data();
    a.attr31 = s.attr31.data();
    a.attr30 = s.attr30;
    return DF_SetAttributes(seg, &a);
}

using Fate = DF_RecordFate;

// A legacy record decoded into what its writer takes. The texts are filled by the decoder of
// a kind that has them (always terminated) and read only for a record decoded to be written,
// so they are not cleared first: most records have none.
struct Decoded {
    int kind = 0;
    int16_t v[10] = {};
    int16_t points[8] = {};
    int16_t param = 0;
    char text[132];
    char name[81];
    char value[129];
};

// The symbol name of the legacy instance record at the cursor (its text after 12 bytes).
std::string instance_symbol(const LegacySegment* l) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(l);
    if (rec.size() <= 12) return {};
    const char* s = reinterpret_cast<const char*>(rec.data() + 12);
    return std::string(s, strnlen(s, rec.size() - 12));
}

// Decodes the record at the legacy cursor into `d`. Written means "decoded, to be written";
// any other fate leaves it out for that reason.
Fate decode(LegacyFile* legacy, const LegacySegment* l, int symbol, Decoded& d,
            std::string* dropped_name) {
    int16_t* v = d.v;
    bool read = false;
    switch (d.kind) {
    case 4: read = LegacyReadPoint(l, &v[0], &v[1], symbol); break;
    case 5: read = LegacyReadLine(l, &v[0], &v[1], &v[2], &v[3], symbol); break;
    case 6: read = LegacyReadBox6(l, &v[0], &v[1], &v[2], &v[3], symbol); break;
    case 7: read = LegacyReadBox7(l, &v[0], &v[1], &v[2], &v[3], symbol); break;
    case 9: read = LegacyReadBox9(l, &v[0], &v[1], &v[2], &v[3], symbol); break;
    case 8: read = LegacyReadCircle(l, &v[0], &v[1], &v[2], symbol); break;
    case 10: read = LegacyReadArc(l, &v[0], &v[1], &v[2], &v[3], &v[4], symbol); break;
    case 12: read = LegacyReadQuad(l, d.points, &d.param, symbol); break;
    case 13: read = LegacyReadText(l, &v[0], &v[1], d.text, sizeof d.text, symbol); break;
    case 36: read = LegacyReadKind36(l, v, symbol); break;
    case 14:
        if (LegacyReadInstance(l, &v[0], &v[1], &v[2], d.text, sizeof d.text, symbol))
            return Fate::Written;
        // Not decodable: its symbol is not in the legacy drawing, or it lies outside the area.
        return LegacyFindSegment(legacy, instance_symbol(l).c_str(), LEGACY_KIND_SYMBOL) == nullptr
                   ? Fate::SymbolMissing
                   : Fate::OutsideArea;
    case 32:
        if (!LegacyReadProperty(l, d.name, sizeof d.name, d.value, sizeof d.value))
            return Fate::Unreadable;
        for (const char* dropped : DROPPED_PROPERTIES)
            if (std::strcmp(d.name, dropped) == 0) {
                if (dropped_name) *dropped_name = d.name;
                return Fate::DroppedProperty;
            }
        // The current format's background is always white.
        if (std::strcmp(d.name, "$background") == 0)
            std::snprintf(d.value, sizeof d.value, "%d", 0xffffff);
        return Fate::Written;
    case 15: case 16: case 17: case 18: case 19: case 34:
    case 37: case 38: case 39: case 40: case 41: case 42: {
        char message[64];
        std::snprintf(message, sizeof message, "DF_ConvertPrimitive: Unknown primitive 0x%x",
                      d.kind);
        pf_message_box(DF_ERROR_TITLE, message);
        return Fate::NoConverter;
    }
    default: return Fate::NoConverter;
    }
    return read ? Fate::Written : Fate::OutsideArea;
}

// Writes the decoded record into `seg`, moved by (dx, dy); `placed` writes an instance with the
// turn it is stored with (its angle modulo 360), as a copy of the record measures it. True when
// the record was written.
// The box of the instance `name` turned by `rotation` placed at (x, y), from the boxes at the
// origin (measured the first time); false when the symbol is not there.
bool instance_box(DF_LayerWriting& writing, DF_Segment* seg, const char* name, int32_t rotation,
                  int32_t x, int32_t y, DF_Rect* box) {
    auto symbol = writing.at_origin.find(std::string_view(name));
    if (symbol == writing.at_origin.end())
        symbol = writing.at_origin.emplace(name, std::unordered_map<int32_t, DF_Rect>{}).first;
    auto found = symbol->second.find(rotation);
    if (found == symbol->second.end()) {
        DF_Rect origin;
        if (!DF_PlacedBox(DF_GetSegmentFile(seg), name, rotation, 1.0f, 1.0f, 0, 0, &origin))
            return false;
        found = symbol->second.emplace(rotation, origin).first;
    }
    *box = found->second;
    // Nothing with a box stays empty; otherwise the box moves with the instance, as a placed
    // box is measured about the origin and then moved.
    if (DF_RectIsEmpty(box)) return true;
    auto moved = [](int32_t v, int32_t by) {
        int64_t w = int64_t{v} + by;
        return static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    };
    box->left = moved(box->left, x);
    box->right = moved(box->right, x);
    box->top = moved(box->top, y);
    box->bottom = moved(box->bottom, y);
    return true;
}

bool write_decoded(const LegacySegment* l, DF_Segment* seg, const Decoded& d, int32_t dx,
                   int32_t dy, bool placed, DF_LayerWriting* writing = nullptr) {
    const int16_t* v = d.v;
    auto x = [dx](int32_t value) { return value + dx; };
    auto y = [dy](int32_t value) { return value + dy; };
    switch (d.kind) {
    case 4: return DF_WritePoint(seg, x(v[0]), y(v[1]));
    case 5: return DF_WriteLine(seg, x(v[0]), y(v[1]), x(v[2]), y(v[3]), 0);
    case 6:
    case 7:
    case 9: {
        auto write = d.kind == 6 ? DF_WriteBox6 : d.kind == 7 ? DF_WriteBox7 : DF_WriteBox9;
        DF_Rect corners{x(v[0]), y(v[1]), x(v[2]), y(v[3])};
        return write(seg, &corners, 0);
    }
    case 8: return DF_WriteCircle(seg, x(v[0]), y(v[1]), v[2]);
    case 10: return DF_WriteArc(seg, x(v[0]), y(v[1]), v[2], v[3], v[4], 0);
    case 12: {
        int32_t words[9];
        for (int i = 0; i < 8; i += 2) {
            words[i] = x(d.points[i]);
            words[i + 1] = y(d.points[i + 1]);
        }
        words[8] = d.param;
        return DF_WriteQuad(seg, words, 0);
    }
    case 13: return DF_WriteText(seg, x(v[0]), y(v[1]), LegacyGetTextAngle(l), d.text);
    case 14: {
        int32_t turn = placed ? v[2] % 360 : v[2];
        DF_Rect box;
        bool known = writing && instance_box(*writing, seg, d.text, turn, x(v[0]), y(v[1]), &box);
        return DF_WriteInstanceBoxed(seg, x(v[0]), y(v[1]), turn, 1.0f, 1.0f, d.text,
                                     known ? &box : nullptr);
    }
    case 32: return DF_WriteProperty(seg, d.name, d.value);
    case 36: {
        if (LegacyGetLineStyle(l) == 8) return DF_WriteLine(seg, x(v[1]), y(v[2]), x(v[3]), y(v[4]), 0);
        // Type, both points, the spread and the parameter at 16; the width and the last
        // parameter have no place in the new record.
        int32_t words[8] = {v[0], x(v[1]), y(v[2]), x(v[3]), y(v[4]), v[5], v[6], v[7]};
        return DF_WriteKind36(seg, words, 0);
    }
    default: return false;
    }
}

// What became of an instance that was decoded and not written: its symbol is not yet in the
// new drawing, or (the symbol being there) the record could not be placed.
Fate unwritten_fate(const LegacySegment* l, DF_Segment* seg, const Decoded& d) {
    if (d.kind == 14 &&
        DF_FindSegment(DF_GetSegmentFile(seg), instance_symbol(l).c_str(), DF_KIND_SYMBOL) == nullptr)
        return Fate::SymbolLater;
    return Fate::NotWritten;
}

// The flags byte and hidden bit of the legacy record `rec` go onto the record just appended, the
// last of the stream (a primitive is never the end record, whose bit would not count).
void copy_flags(std::span<const uint8_t> rec, DF_Segment* seg) {
    DF_SetAppendedFlags(seg, rec[1] & CARRIED_FLAGS, (rec[0] & 0x80) ? 1 : 0);
}

// The record kinds made of 16-bit fields only: how many, and which of them start a coordinate
// pair (x at i, y at i + 1), checked against the valid area and moved. The new record holds the
// same fields as 32-bit words from byte 12, with rotation 0.
struct Shape {
    uint8_t fields = 0;
    uint8_t pairs = 0;
    uint8_t pair_at[4] = {};
};

constexpr Shape shape_of(int kind) {
    switch (kind) {
    case 4: return {2, 1, {0}};                // point
    case 5: case 6: case 7: case 9:            // line and boxes: two corners
        return {4, 2, {0, 2}};
    case 8: return {3, 1, {0}};                // circle: centre, radius
    case 10: return {5, 1, {0}};               // arc: centre, radius, two angles
    case 12: return {9, 4, {0, 2, 4, 6}};      // four points and a parameter
    default: return {};
    }
}

// Converts a record of one of those kinds as decode and write_decoded do, without the
// decoders' and writers' per-call checks: the walk hands out whole records, and the sizes of
// these kinds hold their fields. Outside means a pair lay outside the valid area.
enum class ShapeResult { Written, Outside, NotWritten };

ShapeResult convert_shape(const LegacySegment* l, std::span<const uint8_t> rec, const Shape& shape,
                          DF_Segment* seg, int32_t dx, int32_t dy, DF_LayerWriting* writing,
                          int kind) {
    int16_t v[9];
    for (size_t i = 0; i < shape.fields; ++i)
        v[i] = static_cast<int16_t>(rec[2 + 2 * i] | rec[3 + 2 * i] << 8);
    for (size_t p = 0; p < shape.pairs; ++p)
        if (!LegacyPointValid(v[shape.pair_at[p]], v[shape.pair_at[p] + 1]))
            return ShapeResult::Outside;
    if (writing == nullptr || writing->attributes_of != seg ||
        writing->attributes_epoch != l->attr_epoch || writing->attributes_kind36) {
        bool in_force = copy_attributes(l, seg, kind) == 1;
        if (writing) {
            writing->attributes_of = in_force ? seg : nullptr;
            writing->attributes_epoch = l->attr_epoch;
            writing->attributes_kind36 = false;
        }
    }
    int32_t words[9];
    for (size_t i = 0; i < shape.fields; ++i)
        words[i] = v[i];
    for (size_t p = 0; p < shape.pairs; ++p) {
        words[shape.pair_at[p]] += dx;
        words[shape.pair_at[p] + 1] += dy;
    }
    if (!DF_WriteFixed(seg, kind, words, rec[1] & CARRIED_FLAGS, (rec[0] & 0x80) ? 1 : 0))
        return ShapeResult::NotWritten;
    return ShapeResult::Written;
}

} // namespace

int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* l, DF_Segment* seg, int symbol,
                        DF_RecordFate* fate, std::string* dropped_property) {
    if (!DF_AtPrimitive(seg)) DF_NextPrimitive(seg);
    std::span<const uint8_t> rec = LegacyCurrentRecord(l);
    Decoded d;
    d.kind = rec.empty() ? 0 : rec[0] & 0x3f;
    copy_attributes(l, seg, d.kind);
    Fate f = decode(legacy, l, symbol, d, dropped_property);
    if (f == Fate::Written && !write_decoded(l, seg, d, 0, 0, false)) f = unwritten_fate(l, seg, d);
    if (fate) *fate = f;
    if (f == Fate::Written) copy_flags(rec, seg); // only a readable record is written
    return 1;
}

DF_RecordFate DF_ConvertPlaced(LegacyFile* legacy, LegacySegment* l, DF_Segment* seg, int32_t dx,
                               int32_t dy, std::string* dropped_property, DF_LayerWriting* writing) {
    std::span<const uint8_t> rec = LegacyCurrentRecord(l);
    if (rec.size() < 2) return Fate::Unreadable;
    const int kind = rec[0] & 0x3f;
    if (const Shape shape = shape_of(kind); shape.fields != 0) {
        switch (convert_shape(l, rec, shape, seg, dx, dy, writing, kind)) {
        case ShapeResult::Written: return Fate::Written;
        case ShapeResult::Outside: return Fate::OutsideArea;
        case ShapeResult::NotWritten: return Fate::NotWritten;
        }
    }
    Decoded d;
    d.kind = kind;
    Fate f = decode(legacy, l, 0, d, dropped_property);
    if (f != Fate::Written) return f;
    // Appended at the end of the stream, whatever the cursor: it is not moved along.
    bool kind36 = d.kind == 36;
    if (writing == nullptr || writing->attributes_of != seg || writing->attributes_epoch != l->attr_epoch ||
        writing->attributes_kind36 != kind36) {
        bool in_force = copy_attributes(l, seg, d.kind) == 1;
        if (writing) {
            writing->attributes_of = in_force ? seg : nullptr;
            writing->attributes_epoch = l->attr_epoch;
            writing->attributes_kind36 = kind36;
        }
    }
    if (!write_decoded(l, seg, d, dx, dy, true, writing)) return unwritten_fate(l, seg, d);
    copy_flags(rec, seg);
    return Fate::Written;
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
