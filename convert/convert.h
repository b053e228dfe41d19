// convert/convert.h -- the conversion run: one legacy drawing rewritten in place into the
// current format, the old file kept beside it as ".dro".
#ifndef DF_CONVERT_CONVERT_H
#define DF_CONVERT_CONVERT_H

#include <cstdint>
#include <map>
#include <string>

struct DF_Segment;
struct LegacyFile;
struct LegacySegment;

inline constexpr const char DF_CONVERT_TITLE[] = "DF Convert Error";

// What became of one legacy record in a conversion.
enum class DF_RecordFate {
    Written,         // converted into the new drawing
    OutsideArea,     // a coordinate lies outside the valid area, so it is left out on purpose
    NoConverter,     // a kind the current format has no record for
    SymbolMissing,   // an instance of a symbol the legacy drawing does not have
    SymbolLater,     // an instance of a symbol that the new drawing does not have yet
    DroppedProperty, // a legacy setting the current format keeps elsewhere
    Unreadable,      // a record that could not be decoded
    NotWritten,      // decoded but not written (no room, memory): a loss, not a choice
};

// The records a run left out, by cause. Only `not_written` is a loss that fails the run; the
// other causes are the conversion's own.
struct DF_DroppedRecords {
    int64_t outside_area = 0;
    int64_t no_converter = 0;
    int64_t symbol_missing = 0;
    int64_t symbol_later = 0;
    int64_t unreadable = 0;
    int64_t not_written = 0;
    std::map<std::string, int64_t> properties; // dropped property records by name
    int64_t total() const;
};

// What a run did, for callers that want to show it.
struct DF_ConvertReport {
    std::string legacy_path;   // the drawing that was read, as named
    std::string target_path;   // the file converted: legacy_path with symbolic links resolved
    std::string new_path;      // the working drawing in the temporary directory (removed)
    std::string old_path;      // where the legacy file went (".dro")
    int32_t segments = 0;      // legacy segments walked (the directory's own entry excluded)
    int64_t primitives = 0;    // primitive records read in them
    int64_t written = 0;       // records the conversion wrote into the new drawing
    DF_DroppedRecords dropped; // the records it did not write, by cause
    uint64_t damage = 0;       // distinct problems met reading the legacy drawing
    std::string first_damage;  // the first of them
    bool out_of_memory = false;
    bool already_converted = false; // the drawing is in the current format already (refused)
    int64_t bytes_in = 0;      // size of the legacy drawing
    int64_t bytes_out = 0;     // size of the converted drawing written (0 in a dry run)
    std::string message;       // the run's own report when it failed (or salvaged)
    std::string first_lost_segment; // where the first record that could not be written was
};

struct DF_ConvertOptions {
    // Convert a damaged drawing anyway: keep what can be read and report what was lost.
    bool salvage = false;
    // Read and convert in memory only, and check that the result could be put in place: no
    // file is made, renamed or removed. The report counts what a real run would.
    bool dry_run = false;
};

// Converts the drawing named by `command_line` (taken whole as a path; ".drw" is added when it
// has no extension; null means no argument was given). Returns 1 when the run completed and 0
// after a failure it reported. `report`, when given, receives what the run did.
//
// The input's name holds the legacy drawing until the finished conversion replaces it: the new
// drawing is written and synced into a temporary file beside the input, given the input's mode
// and owner, the input gets its ".dro" name as a second link, and the new file is renamed over
// the input. A damaged legacy drawing, or a record lost for a reason the conversion does not
// intend, fails the run with the input untouched (unless options->salvage).
int DF_ConvertRun(const char* command_line, DF_ConvertReport* report = nullptr,
                  const DF_ConvertOptions* options = nullptr);

// Why a run could not make its working drawing in the temporary directory ($TMPDIR, else /tmp):
// missing, not a directory, or no file can be made there (tried with a file that is removed at
// once); empty when it can.
std::string DF_ConvertTempDirProblem();

// Converts the record at the cursor of the legacy segment `legacy_segment` into `segment`: its
// attributes (state records only where a value changes), the record itself, its flags byte and
// hidden flag. `symbol` is 1 while a symbol segment is converted. Always 1: a record that
// cannot be converted is left out (with a report for kinds this format does not know); `fate`,
// when given, says what became of it, and `dropped_property` the name of a dropped property.
int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* legacy_segment, DF_Segment* segment,
                        int symbol, DF_RecordFate* fate = nullptr,
                        std::string* dropped_property = nullptr);
// Gives every run of line records an end bit (symbol segments).
int DF_ClosePolylineRuns(DF_Segment* segment);
// Marks the records of a polyline (polygon 0) or polygon segment whose first record is hidden.
int DF_MarkPolyline(DF_Segment* segment, int polygon);
// 1 when `name` names a polygon-family segment ("POLG", "PA", "GA", "HA", "EA").
int DF_IsPolygonName(const char* name);

#endif
