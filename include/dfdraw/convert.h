// SPDX-License-Identifier: MIT
// dfdraw/convert.h -- converting a legacy 2-D drawing ("DF V0.3 2-D Drawing File" or
// "DF V1.0 2-D Drawing File") in place into a "DF V2.0 3-D Drawing File".
//
// A run loads the legacy drawing whole, builds the new drawing (every segment and record with
// its attributes, flags and properties; symbols made relative to their centre; the drawing
// centred in the current coordinate range with new "$limits"), writes it beside the input and
// puts it in the input's place, the legacy file kept as ".dro". A run that fails changes
// nothing on disk. Problems are reported through the message handler (dfdraw/df.h), titled
// DF_CONVERT_TITLE or "DF Error". The run never ends the process.
//
// C++ programs use DF_ConvertRun with its report and options below; C programs (and any
// language that calls C) use DF_ConvertDrawing, whose result is read through accessors. Both
// run the same conversion.
#ifndef DFDRAW_CONVERT_H
#define DFDRAW_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include "dfdraw/export.h"

#ifdef __cplusplus
#include <map>
#include <string>
#endif

DF_C_BEGIN
DF_API_BEGIN

#define DF_CONVERT_TITLE "DF Convert Error"

// ---------------------------------------------------------------------------------------------
// The conversion from C.

// What a run did, read through the accessors below; released by DF_ConvertResultFree.
typedef struct DF_ConvertResult DF_ConvertResult;

// The options of a run (see DF_ConvertOptions below for what each one does), or-ed together.
enum DF_ConvertFlags {
    DF_CONVERT_SALVAGE = 1,
    DF_CONVERT_DRY_RUN = 2,
    DF_CONVERT_NO_WAIT = 4,
    DF_CONVERT_VERIFY = 8,
};

// Converts the drawing at `path` as DF_ConvertRun does. Returns 1 when the run completed and 0
// after a failure it reported. When `result` is not null it receives what the run did (also
// after a failure), or null when memory ran out even for that.
int DF_ConvertDrawing(const char* path, unsigned flags, DF_ConvertResult** result);

// The counts of a run, as DF_ConvertReport holds them.
enum DF_ConvertCount {
    DF_COUNT_SEGMENTS = 0,
    DF_COUNT_PRIMITIVES = 1,
    DF_COUNT_WRITTEN = 2,
    DF_COUNT_DAMAGE = 3,
    DF_COUNT_BYTES_IN = 4,
    DF_COUNT_BYTES_OUT = 5,
    DF_COUNT_RECORDS_COMPARED = 6,
    DF_COUNT_DROPPED = 7, // every record left out, whatever the cause
    DF_COUNT_DROPPED_OUTSIDE_AREA = 8,
    DF_COUNT_DROPPED_NO_CONVERTER = 9,
    DF_COUNT_DROPPED_SYMBOL_MISSING = 10,
    DF_COUNT_DROPPED_SYMBOL_LATER = 11,
    DF_COUNT_DROPPED_UNREADABLE = 12,
    DF_COUNT_DROPPED_NOT_WRITTEN = 13,
};
// The count `which` of the run; -1 for a null result or another number.
int64_t DF_ConvertResultCount(const DF_ConvertResult* result, int which);

// What a run found, as DF_ConvertReport's flags.
enum DF_ConvertState {
    DF_STATE_OUT_OF_MEMORY = 0,
    DF_STATE_ALREADY_CONVERTED = 1,
    DF_STATE_BUSY = 2,
    DF_STATE_VERIFIED = 3,
};
// 1 when the state `which` holds for the run, 0 otherwise (and for a null result).
int DF_ConvertResultIs(const DF_ConvertResult* result, int which);

// The texts of a run, as DF_ConvertReport's.
enum DF_ConvertText {
    DF_TEXT_LEGACY_PATH = 0,
    DF_TEXT_TARGET_PATH = 1,
    DF_TEXT_OLD_PATH = 2,
    DF_TEXT_MESSAGE = 3,
    DF_TEXT_FIRST_DAMAGE = 4,
    DF_TEXT_FIRST_LOST_SEGMENT = 5,
};
// The text `which` of the run (empty when it has none), valid until the result is freed; null
// for a null result or another number.
const char* DF_ConvertResultText(const DF_ConvertResult* result, int which);

// The property records the run dropped, by name in ascending order: how many names, and the
// name at `index` with its count through `count` (null past the end).
size_t DF_ConvertResultDroppedProperties(const DF_ConvertResult* result);
const char* DF_ConvertResultDroppedProperty(const DF_ConvertResult* result, size_t index,
                                            int64_t* count);

void DF_ConvertResultFree(DF_ConvertResult* result);

// The move a conversion gives every layer record of the legacy drawing at `legacy_path`: the
// drawing's centre goes to the middle of the current coordinate range. Subtracting it puts a
// converted drawing's records back where the legacy drawing had them (its stored "$limits" do
// not tell the direction of the move for drawings whose geometry reaches left of or above 0).
// 1 on success; 0 when the drawing cannot be loaded (DF_Error set; nothing is reported).
int DF_ConvertOffset(const char* legacy_path, int32_t* dx, int32_t* dy);

DF_API_END
DF_C_END

// ---------------------------------------------------------------------------------------------
// The conversion from C++.
#ifdef __cplusplus
DF_API_BEGIN

// The records a run left out, by cause. Only `not_written` is a loss that fails the run; the
// other causes are the conversion's own.
struct DF_DroppedRecords {
    int64_t outside_area = 0;   // a coordinate outside the valid area
    int64_t no_converter = 0;   // kinds the current format has no record for
    int64_t symbol_missing = 0; // instances of symbols the legacy drawing does not have
    int64_t symbol_later = 0;   // instances of symbols not yet in the new drawing
    int64_t unreadable = 0;     // records that could not be decoded
    int64_t not_written = 0;    // decoded but not written (no room, memory)
    std::map<std::string, int64_t> properties; // dropped property records by name
    int64_t total() const;
};

// What a run did, for callers that want to show it.
struct DF_ConvertReport {
    std::string legacy_path;   // the drawing that was read, as named
    std::string target_path;   // the file converted: legacy_path with symbolic links resolved
    std::string new_path;      // empty: the working drawing is made in memory (older versions
                               // made it in the temporary directory)
    std::string old_path;      // where the legacy file went (".dro")
    int32_t segments = 0;      // legacy segments walked (the directory's own entry excluded)
    int64_t primitives = 0;    // primitive records read in them
    int64_t written = 0;       // records the conversion wrote into the new drawing
    DF_DroppedRecords dropped; // the records it did not write, by cause
    uint64_t damage = 0;       // distinct problems met reading the legacy drawing
    std::string first_damage;  // the first of them
    bool out_of_memory = false; // the run failed because memory ran out (DF_Error 4)
    bool already_converted = false; // the drawing is in the current format already (refused)
    bool busy = false;         // another run holds the drawing (with DF_ConvertOptions::no_wait)
    int64_t bytes_in = 0;      // size of the legacy drawing
    int64_t bytes_out = 0;     // size of the converted drawing written (0 in a dry run)
    std::string message;       // the run's own report when it failed (or salvaged)
    std::string first_lost_segment; // where the first record that could not be written was
    bool verified = false;        // the written drawing was read back and proved (verify)
    int64_t records_compared = 0; // converted records the proof compared with their source
};

struct DF_ConvertOptions {
    // Convert a damaged drawing anyway: keep what can be read and report what was lost.
    bool salvage = false;
    // Read and convert in memory only, and check that the result could be put in place: no
    // file is made, renamed or removed. The report counts what a real run would.
    bool dry_run = false;
    // A run holds the drawing locked while it converts it, and a second run of the same drawing
    // waits for the first and then finds it converted. With `no_wait`, it fails at once
    // instead, reporting "busy" (DF_ConvertReport::busy).
    bool no_wait = false;
    // Prove the conversion before it takes the input's place: the written drawing is read back
    // from disk through its descriptor, opened with the store's reader and compared record by
    // record with the legacy drawing as the run loaded it (and the report's counts with what
    // was left out). A difference fails the run with the input untouched, naming the first one
    // ("verification failed: segment WALLS record 17: ..."). A dry run writes nothing to prove;
    // a reduced copy (".MMM") is not proved.
    bool verify = false;
};

// One difference between a legacy drawing and its conversion, as a proof (DF_ConvertOptions::
// verify) or a comparison (DF_CompareConversion) names the first one it finds.
struct DF_ConversionDifference {
    std::string text;      // the whole difference in words: "segment WALLS record 16: colour:
                           // legacy 8421504, converted 8421568"
    std::string segment;   // the segment it lies in; empty for the file as a whole (its size,
                           // its header) and for the run's counts
    int64_t record = -1;   // the legacy record, its segment's primitive records counted from 0;
                           // -1 when the difference is not of one legacy record
    std::string field;     // what differs: "point 1 x", "colour", "kind", "record" (a record
                           // missing or without a source), "segment list entry 2", ...
    std::string legacy;    // the legacy value, as text (empty where there is none)
    std::string expected;  // what the conversion makes of it: moved by the run's offset, in the
                           // current form (empty where nothing is expected)
    std::string converted; // the converted drawing's value (empty where it has none)
};

// What comparing a legacy drawing with a converted one found.
struct DF_ConversionComparison {
    bool same = false;           // every converted record is its legacy record as converted
    int64_t records_compared = 0;
    int32_t dx = 0, dy = 0;      // the move of the layer records that the comparison undid
    DF_ConversionDifference difference; // the first difference (when not `same`)
    std::string problem;         // why the two could not be compared at all
    bool out_of_memory = false;  // memory ran out: nothing was proved either way
};

// Compares the converted drawing at `converted_path` (current format) with the legacy drawing
// at `legacy_path` it was converted from (such as the ".drw" and ".dro" a run leaves), record by
// record, with the same check as a proved run (DF_ConvertOptions::verify) less the run's counts
// of what it left out, which only the run knows. Nothing is written or reported; DF_Error is as
// it was. 1 when the two were compared (`result->same` says whether they match); 0 when they
// could not be (`result->problem` says why: a file missing or unreadable, a legacy drawing in
// the current format, a converted drawing in a legacy one, memory).
int DF_CompareConversion(const char* legacy_path, const char* converted_path,
                         DF_ConversionComparison* result);

// Converts the drawing named by `command_line` (taken whole as a path; ".drw" is added when it
// has no extension; null means no argument was given). DF_Error is 0 when the run starts.
// Returns 1 when the run completed and 0 after a failure it reported. `report`, when given,
// receives what the run did.
//
// The input's name holds the legacy drawing until the finished conversion replaces it. The run
// holds the legacy file locked from before it reads it until the end (a second run of the same
// drawing waits, then finds it converted; with options->no_wait it fails "busy"). The new
// drawing is written and synced through its own descriptor in a private folder beside the input
// (mode 0700), given the input's mode and owner; the input gets its ".dro" name as a second link
// (or, where no hard link can be made, a synced copy with its mode, owner and times), and the
// new file is renamed over the input. Every step works relative to the folder opened once and
// checks that the names hold the run's own files, so a folder others can write cannot redirect
// a write. A damaged legacy drawing, or a record lost for a reason the conversion does not
// intend, fails the run with the input untouched (unless options->salvage; a salvage that
// would keep no record fails all the same). Nothing is made in the temporary directory.
int DF_ConvertRun(const char* command_line, DF_ConvertReport* report = nullptr,
                  const DF_ConvertOptions* options = nullptr);

// Why no file can be made in the temporary directory ($TMPDIR, else /tmp): missing, not a
// directory, or no file can be made there (tried with a file that is removed at once); empty
// when it can. Conversions no longer need it (their working drawing is made in memory); kept
// for programs that use the temporary directory themselves.
std::string DF_ConvertTempDirProblem();

DF_API_END
#endif

#endif
