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
#include <span>
#include <string>
#include <string_view>

#include "df/df_internal.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "inspect/inspect.h"
#include "inspect/inspect_internal.h"
#include "legacy/legacy_decode.h"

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

// What a record of `kind` is, but for state records: the kinds carry the same numbers in both
// formats, the wall is the current format's own.
Shape shape_of(Format format, int kind) {
    switch (kind) {
    case DF_REC_POINT: return Shape::Point;
    case DF_REC_LINE: return Shape::Line;
    case DF_REC_BOX6: return Shape::Box;
    case DF_REC_BOX7: return Shape::RoundedBox;
    case DF_REC_CIRCLE: return Shape::Circle;
    case DF_REC_BOX9: return Shape::Box9;
    case DF_REC_ARC: return Shape::Arc;
    case DF_REC_QUAD: return Shape::Quad;
    case DF_REC_TEXT: return Shape::Text;
    case DF_REC_INSTANCE: return Shape::Instance;
    case DF_REC_PROPERTY: return Shape::Property;
    case DF_REC_KIND36: return Shape::Kind36;
    case DF_REC_WALL: return format == Format::Current ? Shape::Wall : Shape::Other;
    default: return Shape::Other;
    }
}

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
    r.shape = shape_of(Format::Legacy, f.kind);
    if (r.shape == Shape::Property) {
        split_property(f.text, r);
        return;
    }
    if (r.shape != Shape::Other) {
        // The coordinate pairs of the kind, in record order.
        const size_t n = LEGACY_LAYOUT[static_cast<size_t>(f.kind)].pairs;
        r.npts = static_cast<int>(n);
        for (size_t i = 0; i < n; ++i) r.pts[i] = {f.x(i), f.y(i)};
    }
    switch (f.kind) {
    case LEGACY_REC_CIRCLE: r.radius = f.v[LEGACY_CIRCLE_RADIUS]; return;
    case LEGACY_REC_ARC:
        r.radius = f.v[LEGACY_ARC_RADIUS];
        r.start_angle = f.v[LEGACY_ARC_START];
        r.end_angle = f.v[LEGACY_ARC_END];
        return;
    case LEGACY_REC_QUAD: r.params = {f.v[LEGACY_QUAD_PARAM]}; return;
    case LEGACY_REC_TEXT:
        r.text.assign(f.text);
        r.rotation = r.state.text_angle;
        return;
    case LEGACY_REC_INSTANCE:
        // The symbol's own (absolute) coordinates are moved by the recorded position and
        // turned by the angle, as the placement transform of legacy/legacy_decode.h does.
        r.rotation = f.v[LEGACY_INSTANCE_ANGLE];
        r.text.assign(f.text);
        return;
    case LEGACY_REC_KIND36:
        r.width = f.v[LEGACY_KIND36_WIDTH];
        r.params = {f.v[LEGACY_KIND36_TYPE], f.v[LEGACY_KIND36_P16], f.v[LEGACY_KIND36_P20]};
        return;
    default: break;
    }
    if (r.shape != Shape::Other || !iLegacyIsAttribute(f.kind)) return;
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
// Current-format records, through the layouts of df/record_layout.h

void decode_current(std::span<const uint8_t> rec, Record& r) {
    DF_RecordFields f;
    bool whole = iDF_DecodeRecord(rec, f);
    r.kind = f.kind;
    r.flags = f.flags;
    r.hidden = f.hidden;
    r.selected = f.selected;
    if (!whole) return;
    auto at = [&](size_t offset) { return iDF_FieldAt(f, offset); };
    // Word 1: the rotation of a primitive; the first field of any other record.
    r.rotation = at(DF_RECORD_ROTATION);
    r.shape = shape_of(Format::Current, f.kind);
    if (r.shape == Shape::Property) {
        split_property(f.text, r);
        return;
    }
    if (r.shape != Shape::Other) {
        // The coordinate pairs of the kind, in record order.
        r.npts = f.npoints;
        for (size_t i = 0; i < f.npoints; ++i) r.pts[i] = {f.points[i].x, f.points[i].y};
    }
    switch (f.kind) {
    case DF_REC_CIRCLE:
        r.radius = at(DF_CIRCLE_RADIUS);
        r.rotation = 0;
        return;
    case DF_REC_ARC:
        r.radius = at(DF_ARC_RADIUS);
        r.start_angle = at(DF_ARC_START);
        r.end_angle = at(DF_ARC_END);
        return;
    case DF_REC_QUAD: r.params = {at(DF_QUAD_PARAM)}; return;
    case DF_REC_TEXT: r.text.assign(f.text); return;
    case DF_REC_INSTANCE:
        r.scale_x = iDF_FloatAt(f, DF_INSTANCE_SCALE_X);
        r.scale_y = iDF_FloatAt(f, DF_INSTANCE_SCALE_Y);
        r.text.assign(f.text);
        return;
    case DF_REC_KIND36:
        r.pts[2] = {at(DF_KIND36_SPREAD), at(DF_KIND36_SPREAD + 4)};
        r.npts = 3;
        r.params = {at(DF_KIND36_MODE), at(DF_KIND36_PARAM)};
        return;
    case DF_REC_WALL:
        r.width = at(DF_WALL_WIDTH);
        r.params = {at(DF_WALL_PARAM)};
        return;
    default: break;
    }
    if (r.shape != Shape::Other || !iDF_IsStateKind(f.kind)) return;
    r.shape = Shape::State;
    r.text = kind_name(Format::Current, f.kind);
    r.rotation = 0;
    if (iDF_Layout(f.kind).tail == DF_Tail::Text)
        r.value.assign(f.text); // 29, 31, 33
    else if (f.kind == DF_ATTR_FILL)
        r.value = std::to_string(at(DF_FILL_STYLE)) + " " + std::to_string(at(DF_FILL_COLOR));
    else
        r.value = std::to_string(at(DF_STATE_VALUE));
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
