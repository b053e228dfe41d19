// inspect/records.cpp -- the records of both formats: kind names, boxes, and the decoding of a
// record with the graphic state in force for it.
//
// Records are decoded from the bytes the readers hand out for the cursor record, which they
// have checked to lie whole inside the loaded file; every field is read only after the record
// is known to be long enough for it. Legacy records are decoded as stored, without the valid
// area of a conversion, so that a picture shows what the file holds.
//
// Sections: boxes; names; decoding; legacy records; current-format records.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "df/df_internal.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "inspect/inspect.h"
#include "inspect/inspect_internal.h"
#include "legacy/legacy_decode.h"
#include "platform/endian.h"

namespace dfr {

// ---------------------------------------------------------------------------------------------
// Boxes

void Box::add(int32_t x, int32_t y) {
    if (empty) {
        left = right = x;
        top = bottom = y;
        empty = false;
        return;
    }
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
}

void Box::add(const Box& b) {
    if (b.empty) return;
    add(b.left, b.top);
    add(b.right, b.bottom);
}

// ---------------------------------------------------------------------------------------------
// Names

std::string kind_name(Format format, int kind) {
    switch (kind) {
    case 1: return "link";
    case 2: return "end";
    case 3: return "entry";
    case 4: return "point";
    case 5: return "line";
    case 6: return "box";
    case 7: return "rounded-box";
    case 8: return "circle";
    case 9: return "box-9";
    case 10: return "arc";
    case 12: return "quad";
    case 13: return "text";
    case 14: return "instance";
    case 20: return "attr20";
    case 21: return "attr21";
    case 22: return "text-height";
    case 23: return "text-width";
    case 24: return "color";
    case 25: return "line-style";
    case 26: return "line-weight";
    case 27: return "fill";
    case 28: return "attr28";
    case 29: return "attr29";
    case 30: return "attr30";
    case 31: return "attr31";
    case 32: return "property";
    case 33: return "attr33";
    case 36: return "kind-36";
    case 43: return "attr43";
    case 44: return "attr44";
    default: break;
    }
    if (format == Format::Legacy && kind == 35) return "text-angle";
    if (format == Format::Current) {
        if (kind == 37) return "wall";
        if (kind == 45) return "joint-data";
        if (kind == 46) return "property-block";
    }
    return "kind-" + std::to_string(kind);
}

std::string segment_kind_name(int kind) {
    switch (kind) {
    case KIND_SYSTEM: return "system";
    case KIND_LAYER: return "layer";
    case KIND_SYMBOL: return "symbol";
    default: return "kind-" + std::to_string(kind);
    }
}

std::string where_of(const std::vector<SegmentInfo>& segs, size_t i, int64_t record) {
    std::string s = "segment " + std::to_string(i) + " (" + segs[i].name + ")";
    if (record >= 0) s += " record " + std::to_string(record);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Decoding

std::string text_at(std::span<const uint8_t> rec, size_t at, size_t max) {
    if (at >= rec.size()) return {};
    const char* p = reinterpret_cast<const char*>(rec.data() + at);
    size_t n = strnlen(p, std::min(rec.size() - at, max));
    return std::string(p, n);
}

void clear(Record& r, int64_t index) {
    r.index = index;
    r.kind = 0;
    r.shape = Shape::Other;
    r.npts = 0;
    r.radius = r.start_angle = r.end_angle = r.rotation = r.width = 0;
    r.scale_x = r.scale_y = 1.0;
    r.params.clear();
    r.text.clear();
    r.value.clear();
    r.flags = 0;
    r.hidden = r.selected = false;
}

namespace {

// "name=value" into the name and the value; a text without '=' is all name.
void split_property(std::string_view all, Record& r) {
    size_t eq = all.find('=');
    r.text.assign(all.substr(0, eq));
    r.value.assign(eq == std::string_view::npos ? std::string_view() : all.substr(eq + 1));
}

int32_t w32(std::span<const uint8_t> rec, size_t byte) { return load_i32(rec.data() + byte); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Legacy records, through the layouts of legacy/legacy_layout.h

void decode_legacy(std::span<const uint8_t> rec, Record& r) {
    LegacyRecordFields f;
    bool whole = LegacyDecodeRecord(rec, &f) != 0;
    r.kind = f.kind;
    r.flags = f.flags;
    r.hidden = f.hidden;
    if (!whole) return;
    // The coordinate pairs of the kind, in record order.
    auto points = [&](Shape shape) {
        r.shape = shape;
        const size_t n = LEGACY_LAYOUT[static_cast<size_t>(f.kind)].pairs;
        r.npts = static_cast<int>(n);
        for (size_t i = 0; i < n; ++i) r.pts[i] = {f.x(i), f.y(i)};
    };
    switch (f.kind) {
    case LEGACY_REC_POINT: points(Shape::Point); return;
    case LEGACY_REC_LINE: points(Shape::Line); return;
    case LEGACY_REC_BOX6: points(Shape::Box); return;
    case LEGACY_REC_BOX7: points(Shape::RoundedBox); return;
    case LEGACY_REC_BOX9: points(Shape::Box9); return;
    case LEGACY_REC_CIRCLE:
        points(Shape::Circle);
        r.radius = f.v[LEGACY_CIRCLE_RADIUS];
        return;
    case LEGACY_REC_ARC:
        points(Shape::Arc);
        r.radius = f.v[LEGACY_ARC_RADIUS];
        r.start_angle = f.v[LEGACY_ARC_START];
        r.end_angle = f.v[LEGACY_ARC_END];
        return;
    case LEGACY_REC_QUAD:
        points(Shape::Quad);
        r.params = {f.v[LEGACY_QUAD_PARAM]};
        return;
    case LEGACY_REC_TEXT:
        points(Shape::Text);
        r.text.assign(f.text);
        r.rotation = r.state.text_angle;
        return;
    case LEGACY_REC_INSTANCE:
        // The symbol's own (absolute) coordinates are moved by the recorded position and
        // turned by the angle, as the placement transform of legacy/legacy_decode.h does.
        points(Shape::Instance);
        r.rotation = f.v[LEGACY_INSTANCE_ANGLE];
        r.text.assign(f.text);
        return;
    case LEGACY_REC_PROPERTY:
        r.shape = Shape::Property;
        split_property(f.text, r);
        return;
    case LEGACY_REC_KIND36:
        points(Shape::Kind36);
        r.width = f.v[LEGACY_KIND36_WIDTH];
        r.params = {f.v[LEGACY_KIND36_TYPE], f.v[LEGACY_KIND36_P16], f.v[LEGACY_KIND36_P20]};
        return;
    default: break;
    }
    if (!iLegacyIsAttribute(f.kind)) return;
    r.shape = Shape::State;
    r.text = kind_name(Format::Legacy, f.kind);
    if (LEGACY_LAYOUT[static_cast<size_t>(f.kind)].sizing == LegacySizing::Text)
        r.value.assign(f.text); // 29, 31, 33
    else if (f.kind == LEGACY_REC_FILL)
        r.value =
            std::to_string(f.v[LEGACY_FILL_STYLE]) + " " + std::to_string(f.v[LEGACY_FILL_COLOR]);
    else
        r.value = std::to_string(f.v[LEGACY_VALUE]);
}

GraphicState legacy_state(const LegacySegment* seg) {
    GraphicState s;
    s.color = LegacyGetColor(seg);
    s.line_style = LegacyGetLineStyle(seg);
    s.line_weight = LegacyGetLineWeight(seg);
    int32_t fill = 0;
    s.fill_style = LegacyGetFill(seg, &fill);
    s.fill_color = fill;
    s.text_height = LegacyGetTextHeight(seg);
    s.text_width = LegacyGetTextWidth(seg);
    s.text_angle = LegacyGetTextAngle(seg);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Current-format records (layouts in df/primitives.cpp): 32-bit words, fields from byte 12.

void decode_current(std::span<const uint8_t> rec, Record& r) {
    r.kind = rec[0] & 0x3f;
    r.flags = rec[1];
    r.hidden = (rec[0] & DF_HIDDEN_BIT) != 0;
    r.selected = (rec[0] & DF_SELECTED_BIT) != 0;
    auto has = [&](size_t bytes) { return rec.size() >= bytes; };
    if (has(8)) r.rotation = w32(rec, 4);
    switch (r.kind) {
    case 4:
        if (!has(20)) break;
        r.shape = Shape::Point;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        return;
    case 5: case 6: case 7: case 9:
        if (!has(28)) break;
        r.shape = r.kind == 5 ? Shape::Line : r.kind == 6 ? Shape::Box
                  : r.kind == 7 ? Shape::RoundedBox : Shape::Box9;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.pts[1] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 2;
        return;
    case 8:
        if (!has(24)) break;
        r.shape = Shape::Circle;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        r.radius = w32(rec, 20);
        r.rotation = 0;
        return;
    case 10:
        if (!has(32)) break;
        r.shape = Shape::Arc;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.npts = 1;
        r.radius = w32(rec, 20);
        r.start_angle = w32(rec, 24);
        r.end_angle = w32(rec, 28);
        return;
    case 12:
        if (!has(48)) break;
        r.shape = Shape::Quad;
        for (int i = 0; i < 4; ++i) r.pts[i] = {w32(rec, 12 + 8 * i), w32(rec, 16 + 8 * i)};
        r.npts = 4;
        r.params = {w32(rec, 44)};
        return;
    case 13:
        if (!has(24)) break;
        r.shape = Shape::Text;
        r.pts[0] = {w32(rec, 16), w32(rec, 20)};
        r.npts = 1;
        r.text = text_at(rec, 24);
        return;
    case 14:
        if (!has(56)) break;
        r.shape = Shape::Instance;
        r.pts[0] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 1;
        r.scale_x = std::bit_cast<float>(load_u32(rec.data() + 32));
        r.scale_y = std::bit_cast<float>(load_u32(rec.data() + 36));
        r.text = text_at(rec, 56);
        return;
    case 32:
        r.shape = Shape::Property;
        split_property(text_at(rec, 8), r);
        return;
    case 36:
        if (!has(44)) break;
        r.shape = Shape::Kind36;
        r.pts[0] = {w32(rec, 16), w32(rec, 20)};
        r.pts[1] = {w32(rec, 24), w32(rec, 28)};
        r.pts[2] = {w32(rec, 32), w32(rec, 36)};
        r.npts = 3;
        r.params = {w32(rec, 12), w32(rec, 40)};
        return;
    case 37:
        if (!has(36)) break;
        r.shape = Shape::Wall;
        r.pts[0] = {w32(rec, 12), w32(rec, 16)};
        r.pts[1] = {w32(rec, 20), w32(rec, 24)};
        r.npts = 2;
        r.width = w32(rec, 28);
        r.params = {w32(rec, 32)};
        return;
    default: break;
    }
    if (!iDF_IsStateKind(r.kind)) return;
    r.shape = Shape::State;
    r.text = kind_name(Format::Current, r.kind);
    r.rotation = 0;
    if (r.kind == 29 || r.kind == 31) {
        r.value = text_at(rec, 8);
    } else if (r.kind == 33) {
        r.value = text_at(rec, 8, has(8) ? static_cast<uint32_t>(w32(rec, 4)) : 0);
    } else if (r.kind == 27) {
        if (has(12)) r.value = std::to_string(w32(rec, 4)) + " " + std::to_string(w32(rec, 8));
    } else if (has(8)) {
        r.value = std::to_string(w32(rec, 4));
    }
}

GraphicState current_state(DF_Segment* seg) {
    GraphicState s;
    s.color = DF_GetColor(seg);
    s.line_style = DF_GetLineStyle(seg);
    s.line_weight = DF_GetLineWeight(seg);
    int32_t fill = 0;
    s.fill_style = DF_GetFill(seg, &fill);
    s.fill_color = fill;
    s.text_height = DF_GetTextHeight(seg);
    s.text_width = DF_GetTextWidth(seg);
    return s;
}

} // namespace dfr
