// convert/run.cpp -- the conversion run: the argument, the legacy load, the temporary drawing,
// the symbol origins and the valid area, the conversion passes over the legacy segments,
// recentring, and putting the new drawing in the legacy file's place.
#include <algorithm>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "df/df_internal.h"
#include "legacy/legacy.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"
#include "platform/platform.h"

namespace {

constexpr size_t SEGMENT_NAME_SIZE = 80; // names are cut to 79 characters
constexpr int32_t MIDDLE = 0x7fffff;      // the middle of the current coordinate range
constexpr int32_t TOP = 0xffffff;         // its top

void convert_error(const char* text) { pf_message_box(DF_CONVERT_TITLE, text); }

// The legacy path for the argument: ".drw" is added when it has no extension.
std::string legacy_path_for(const std::string& argument) {
    pf_path_parts p = pf_split_path(argument);
    if (p.ext.empty()) p.ext = ".drw";
    return pf_make_path(p.drive, p.dir, p.base, p.ext);
}

// The segment `name` of `kind` of the new drawing, made (or emptied) for the conversion.
DF_Segment* new_segment(DF_File* drawing, const char* name, int kind) {
    DF_CreateSegment(drawing, name, kind);
    return DF_FindSegment(drawing, name, kind);
}

// Converts every primitive record of `from` into `to`; returns how many there were.
int64_t convert_records(LegacyFile* legacy, LegacySegment* from, DF_Segment* to, int symbol) {
    int64_t n = 0;
    LegacyRewind(from);
    while (LegacyNextRecord(from) != LEGACY_REC_END) {
        if (to) DF_ConvertPrimitive(legacy, from, to, symbol);
        ++n;
    }
    return n;
}

} // namespace

int DF_ConvertRun(const char* command_line, DF_ConvertReport* report) {
    DF_ConvertReport local;
    DF_ConvertReport& r = report ? *report : local;
    r = DF_ConvertReport{};

    // Step 1: the argument.
    DF_Error = DF_ERR_NONE;
    if (command_line == nullptr) {
        convert_error("Must specify drawing file name");
        return 0;
    }
    // Step 2: the legacy path.
    r.legacy_path = legacy_path_for(command_line);

    // Step 3: load the legacy drawing; the loader reports its own failures.
    LegacyFile* legacy = LegacyLoad(r.legacy_path.c_str());
    if (legacy == nullptr) return 0;

    // Step 4: a temporary file for the new drawing, made empty by the system.
    std::string temp_dir;
    if (!pf_temp_dir(temp_dir)) {
        LegacyClose(legacy);
        return 0;
    }
    pf_temp_file(temp_dir, "UNT", r.new_path); // an empty name makes the create below fail

    // Step 5: create the new drawing and open it.
    if (!DF_Create(r.new_path.c_str(), "CNVRTED")) {
        convert_error("Cannot create new file");
        LegacyClose(legacy);
        return 0;
    }
    DF_File* drawing = DF_Open(r.new_path.c_str(), "rw");
    if (drawing == nullptr) {
        // Going on without the new drawing would rename the input and save nothing.
        convert_error("Cannot create new file");
        LegacyClose(legacy);
        return 0;
    }

    // Step 6: every symbol segment is measured; its origin (the centre of its extents) becomes
    // the zero point of its converted records.
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
        if (LegacySegmentKind(seg) == LEGACY_KIND_SYMBOL) LegacySegmentExtents(seg);
    }

    // Step 7: the valid area reaches 120 units beyond the legacy limits.
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    LegacyGetLimits(legacy, &x0, &y0, &x1, &y1);
    LegacyRect area{0, 0, x1 + 120, y1 + 120};
    LegacySetValidArea(&area);

    // Every segment exists before any record is converted, made in the order of steps 8 and 9,
    // so that an instance finds the symbol it places wherever that stands in the directory.
    char name[SEGMENT_NAME_SIZE];
    for (int layers = 0; layers < 2; ++layers) {
        for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
             seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
            int kind = LegacySegmentKind(seg);
            if ((kind == LEGACY_KIND_LAYER) != (layers == 1)) continue;
            LegacySegmentName(seg, name, sizeof name);
            DF_CreateSegment(drawing, name, kind);
        }
    }

    // Step 8: every segment that is not a layer, in directory order.
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
        int kind = LegacySegmentKind(seg);
        if (kind == LEGACY_KIND_LAYER) continue;
        LegacySegmentName(seg, name, sizeof name);
        int symbol = kind == LEGACY_KIND_SYMBOL ? 1 : 0;
        DF_Segment* target = new_segment(drawing, name, kind);
        r.segments++;
        r.primitives += convert_records(legacy, seg, target, symbol);
        if (kind == LEGACY_KIND_SYMBOL) DF_ClosePolylineRuns(target);
        if (std::strncmp(name, "POLY", 4) == 0) DF_MarkPolyline(target, 0);
        else if (DF_IsPolygonName(name)) DF_MarkPolyline(target, 1);
    }
    // Step 9: every layer segment, which keeps its directory value.
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_LAYER); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_LAYER)) {
        LegacySegmentName(seg, name, sizeof name);
        DF_Segment* target = new_segment(drawing, name, LEGACY_KIND_LAYER);
        DF_SetSegmentWord6(target, LegacySegmentValue(seg));
        r.segments++;
        r.primitives += convert_records(legacy, seg, target, 0);
    }

    // An instance written before its symbol was converted got the box of what the symbol held
    // then; now that every record is in place, each gets the box of its complete symbol.
    DF_UpdateInstanceBoxes(drawing);

    for (DF_Segment* seg = DF_NextSegment(drawing, nullptr, DF_KIND_ANY); seg;
         seg = DF_NextSegment(drawing, seg, DF_KIND_ANY))
        r.written += DF_CountPrimitives(seg);

    // Step 10: the drawing's extents, from the legacy limits widened by every layer.
    LegacyDrawingExtents(legacy, &y0, &x0, &x1, &y1);

    // Step 11: the centre. The left (top) edge counts twice, as the format's converter has
    // always placed drawings; for drawings whose limits start at 0 it is the midpoint.
    int32_t cx = (x1 + x0 + 1) / 2 + x0;
    int32_t cy = (y1 + y0 + 1) / 2 + y0;

    // Step 12: new limits around the middle of the current coordinate range.
    DF_Rect limits{std::max(MIDDLE - cx, 0), std::max(MIDDLE - cy, 0),
                   std::min(cx + MIDDLE, TOP), std::min(cy + MIDDLE, TOP)};
    DF_SetLimits(drawing, &limits);

    // Step 13: every layer moves there; symbols stay relative to their origins.
    int32_t dx = MIDDLE - cx, dy = MIDDLE - cy;
    for (DF_Segment* seg = DF_NextSegment(drawing, nullptr, DF_KIND_LAYER); seg;
         seg = DF_NextSegment(drawing, seg, DF_KIND_LAYER))
        DF_MoveSegmentRecords(seg, dx, dy);

    // Step 14: the legacy file moves aside to its ".dro" name; an existing ".dro" is never
    // replaced.
    pf_path_parts parts = pf_split_path(r.legacy_path);
    r.old_path = pf_make_path(parts.drive, parts.dir, parts.base, ".dro");
    if (!pf_rename(r.legacy_path, r.old_path)) {
        convert_error("Cannot rename original file");
        DF_Close(drawing);
        LegacyClose(legacy);
        return 0;
    }

    // Step 15: the new drawing goes under the legacy file's name. When the save fails, the
    // legacy file takes its own name back, so nothing is lost, and the run says so instead of
    // claiming a conversion it did not make.
    if (!DF_Save(drawing, r.legacy_path.c_str())) {
        convert_error("Cannot save converted file");
        DF_Close(drawing);
        pf_rename(r.old_path, r.legacy_path);
        LegacyClose(legacy);
        return 0;
    }

    // The converted drawing replaces the legacy file: it gets the same permissions (the copy
    // from the temporary directory would otherwise leave it readable by its owner alone).
    pf_copy_permissions(r.old_path, r.legacy_path);

    // Step 16.
    LegacyClose(legacy);
    return 1;
}
