// convert/run.cpp -- the conversion run: the argument, the legacy load, the temporary drawing,
// and the passes over the legacy segments.
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "df/df_internal.h"
#include "legacy/legacy.h"
#include "platform/platform.h"

namespace {

constexpr size_t SEGMENT_NAME_SIZE = 80; // names are cut to 79 characters

void convert_error(const char* text) { pf_message_box(DF_CONVERT_TITLE, text); }

// The legacy path for the argument: ".drw" is added when it has no extension.
std::string legacy_path_for(const std::string& argument) {
    pf_path_parts p = pf_split_path(argument);
    if (p.ext.empty()) p.ext = ".drw";
    return pf_make_path(p.drive, p.dir, p.base, p.ext);
}

// Walks every primitive record of `seg` from its start; returns how many it met.
int64_t walk_records(LegacySegment* seg) {
    int64_t n = 0;
    LegacyRewind(seg);
    while (LegacyNextRecord(seg) != LEGACY_REC_END) ++n;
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

    // Step 6: the symbol segments are walked to measure them.
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
        if (LegacySegmentKind(seg) == LEGACY_KIND_SYMBOL) walk_records(seg);
    }

    // Step 8: every segment that is not a layer, in directory order, then (step 9) every layer.
    char name[SEGMENT_NAME_SIZE];
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_ANY); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_ANY)) {
        if (LegacySegmentKind(seg) == LEGACY_KIND_LAYER) continue;
        LegacySegmentName(seg, name, sizeof name);
        r.segments++;
        r.primitives += walk_records(seg);
    }
    for (LegacySegment* seg = LegacyNextSegment(legacy, nullptr, LEGACY_KIND_LAYER); seg;
         seg = LegacyNextSegment(legacy, seg, LEGACY_KIND_LAYER)) {
        LegacySegmentName(seg, name, sizeof name);
        r.segments++;
        r.primitives += walk_records(seg);
    }

    // The new drawing stays in the temporary directory; the legacy file is left as it is.
    DF_Close(drawing);
    LegacyClose(legacy);
    return 1;
}
