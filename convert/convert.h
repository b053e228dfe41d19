// convert/convert.h -- the conversion run: one legacy drawing rewritten in place into the
// current format, the old file kept beside it as ".dro".
#ifndef DF_CONVERT_CONVERT_H
#define DF_CONVERT_CONVERT_H

#include <cstdint>
#include <string>

struct DF_Segment;
struct LegacyFile;
struct LegacySegment;

inline constexpr const char DF_CONVERT_TITLE[] = "DF Convert Error";

// What a run did, for callers that want to show it.
struct DF_ConvertReport {
    std::string legacy_path;   // the drawing that was read
    std::string new_path;      // where the new drawing was built
    std::string old_path;      // where the legacy file went (".dro")
    int32_t segments = 0;      // legacy segments walked (the directory's own entry excluded)
    int64_t primitives = 0;    // primitive records reached in them
    int64_t written = 0;       // records the new drawing holds afterwards
};

// Converts the drawing named by `command_line` (taken whole as a path; ".drw" is added when it
// has no extension; null means no argument was given). Returns 1 when the run completed and 0
// after a failure it reported. `report`, when given, receives what the run did.
int DF_ConvertRun(const char* command_line, DF_ConvertReport* report = nullptr);

// Converts the record at the cursor of the legacy segment `legacy_segment` into `segment`: its
// attributes (state records only where a value changes), the record itself, its flags byte and
// hidden flag. `symbol` is 1 while a symbol segment is converted. Always 1: a record that
// cannot be converted is left out (with a report for kinds this format does not know).
int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* legacy_segment, DF_Segment* segment,
                        int symbol);
// Gives every run of line records an end bit (symbol segments).
int DF_ClosePolylineRuns(DF_Segment* segment);
// Marks the records of a polyline (polygon 0) or polygon segment whose first record is hidden.
int DF_MarkPolyline(DF_Segment* segment, int polygon);
// 1 when `name` names a polygon-family segment ("POLG", "PA", "GA", "HA", "EA").
int DF_IsPolygonName(const char* name);

#endif
