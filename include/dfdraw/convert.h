// dfdraw/convert.h -- converting a legacy 2-D drawing ("DF V0.3 2-D Drawing File" or
// "DF V1.0 2-D Drawing File") in place into a "DF V2.0 3-D Drawing File".
//
// A run loads the legacy drawing whole, builds the new drawing in a temporary file (every
// segment and record with its attributes, flags and properties; symbols made relative to their
// centre; the drawing centred in the current coordinate range with new "$limits"), renames the
// input to ".dro" and saves the new drawing under the input's name. A run that fails while
// reading the input changes nothing on disk; when the final save fails, the legacy file gets its
// name back. Problems are reported through the message handler (dfdraw/df.h), titled
// DF_CONVERT_TITLE or "DF Error". The run never ends the process.
#ifndef DFDRAW_CONVERT_H
#define DFDRAW_CONVERT_H

#include <cstdint>
#include <string>

#include "dfdraw/export.h"

DF_API_BEGIN

inline constexpr const char DF_CONVERT_TITLE[] = "DF Convert Error";

// What a run did, for callers that want to show it.
struct DF_ConvertReport {
    std::string legacy_path;   // the drawing that was read
    std::string new_path;      // where the new drawing was built
    std::string old_path;      // where the legacy file went (".dro")
    int32_t segments = 0;      // legacy segments walked (the directory's own entry excluded)
    int64_t primitives = 0;    // primitive records reached in them
    int64_t written = 0;       // records the new drawing holds afterwards
    bool out_of_memory = false; // the run failed because the legacy drawing did not fit in
                                // memory (DF_Error 4)
};

// Converts the drawing named by `command_line` (taken whole as a path; ".drw" is added when it
// has no extension; null means no argument was given). DF_Error is 0 when the run starts.
// Returns 1 when the run completed and 0 after a failure it reported. `report`, when given,
// receives what the run did.
int DF_ConvertRun(const char* command_line, DF_ConvertReport* report = nullptr);

DF_API_END

#endif
