// convert/convert.h -- the conversion run: one legacy drawing rewritten in place into the
// current format, the old file kept beside it as ".dro".
#ifndef DF_CONVERT_CONVERT_H
#define DF_CONVERT_CONVERT_H

#include <cstdint>
#include <string>

inline constexpr const char DF_CONVERT_TITLE[] = "DF Convert Error";

// What a run did, for callers that want to show it.
struct DF_ConvertReport {
    std::string legacy_path;   // the drawing that was read
    std::string new_path;      // where the new drawing was built
    int32_t segments = 0;      // legacy segments walked (the directory's own entry excluded)
    int64_t primitives = 0;    // primitive records reached in them
};

// Converts the drawing named by `command_line` (taken whole as a path; ".drw" is added when it
// has no extension; null means no argument was given). Returns 1 when the run completed and 0
// after a failure it reported. `report`, when given, receives what the run did.
int DF_ConvertRun(const char* command_line, DF_ConvertReport* report = nullptr);

#endif
