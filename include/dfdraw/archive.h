// dfdraw/archive.h -- converting a whole archive: the drawings that paths, folder walks and
// lists stand for, each converted in place as DF_ConvertRun converts it (dfdraw/convert.h), on
// worker threads, with a JSON Lines report.
//
// The header is plain C (C99) as well as C++: the options, the progress and the result are
// structs of numbers and C strings, a drawing's outcome is an opaque handle read through
// functions, and the caller hears of the run through C function pointers with a context. The
// library prints nothing: whatever a program shows of a run, it shows from the outcomes, the
// progress and the result it is handed.
//
// How a run goes:
// - Gathering: each path in turn, then the list's entries. A path that is a folder stands for
//   its drawings (names ending in ".drw" in any case) in name order, its subfolders too with
//   `recursive`; symbolic links to folders are not followed. A path that is a file is one
//   drawing, ".drw" added to a name without an extension. A list has one path a line (a CR
//   before the line end dropped) or, `null_separated`, NUL-separated entries taken byte for
//   byte; empty entries are skipped. A folder that cannot be read is one failed outcome.
// - Links: a symbolic link met in a folder or named in a list whose drawing lies outside every
//   folder named (on the command line or in the list, by real path) is skipped and counted
//   (DF_ARCHIVE_SKIPPED_LINK), unless `follow_links`. A path of `paths` is always followed.
// - Jobs: `jobs` conversions at once, each drawing on one thread from start to end (the calling
//   thread is one of them). Two names of one file (a link beside its target, a folder given
//   twice) are never converted at the same time: the later waits, then finds the drawing
//   converted. A thread the system refuses leaves the run to those that started (at least the
//   calling thread); DF_ArchiveProgress::note says so.
// - Already converted: a drawing found in a folder or a list that is in the current format
//   already is DF_ARCHIVE_ALREADY_CONVERTED, no failure; a path of `paths` that is one is
//   refused and fails, as DF_ConvertRun refuses it.
// - Outcomes are handed over in the order of the drawings whatever `jobs` is; the report gets
//   each drawing's line as it ends, flushed at once, so a killed run leaves the lines of what
//   it finished.
// - Stopping: a callback that returns nonzero stops the run: no drawing starts from then on,
//   those being converted finish whole and their outcomes are still handed over, and the run
//   ends DF_ARCHIVE_END_STOPPED. A drawing is never left half converted.
// - Shards: with `shard_count` N above 0 the run takes only the drawings of shard
//   `shard_index` K (0 <= K < N), so N runs over the same paths, on any machines, share the
//   archive out with no lists prepared. A drawing's shard is DF_ArchiveShardOf its path relative
//   to the path it was found under: below the folder walked ("1998/plan.drw" for
//   "/srv/archive/1998/plan.drw" found under "/srv/archive"), or the path as given for a drawing
//   named itself. So the shards do not change with where the archive is mounted. Folders that
//   cannot be read and paths that do not exist fail in every shard. The dry run and the report
//   cover the shard's drawings alone.
// - Nothing the run meets ends the process.
#ifndef DFDRAW_ARCHIVE_H
#define DFDRAW_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "dfdraw/export.h"

#ifdef __cplusplus
extern "C" {
#endif

DF_API_BEGIN

// ---------------------------------------------------------------------------------------------
// What to convert. A zeroed struct asks for nothing special: no list, no report, one job per
// processor, a real run that waits for drawings other runs hold.
typedef struct DF_ArchiveOptions {
    const char* const* paths; // drawings and folders, as given; `path_count` of them
    size_t path_count;
    // The list of drawings and folders: a file, or "-" for the caller's stream, read through
    // `list_read` when set, else from the descriptor `list_fd` (0, standard input, in a zeroed
    // struct). Null for none.
    const char* list;
    int list_fd;
    // Reads up to `size` bytes of the list into `buffer`: returns the bytes read, 0 at its end,
    // -1 on failure with errno set (0 when there is no reason to give).
    ptrdiff_t (*list_read)(void* context, char* buffer, size_t size);
    void* list_context;
    int null_separated; // the list's entries are separated by NUL bytes, not lines
    int recursive;      // folders are walked into their subfolders
    unsigned jobs;      // conversions at once; 0: one per processor the process may run on
    int dry_run;        // convert in memory only: no file is made, renamed or removed
    int salvage;        // convert damaged drawings anyway (DF_ConvertOptions::salvage)
    int no_wait;        // fail a drawing another run holds instead of waiting for it
    int follow_links;   // convert what links in folders and lists point to, wherever it lies
    const char* report; // the JSON Lines report file, made anew; null or "" for none
    int verify;         // prove each conversion before it takes the drawing's place: read back
                        // and compared with the legacy drawing (DF_ConvertOptions::verify)
    unsigned shard_index; // with shard_count N > 0: convert only shard K = shard_index of N;
    unsigned shard_count; // K >= N is refused (DF_ARCHIVE_END_FAILED). 0: every drawing
} DF_ArchiveOptions;

// ---------------------------------------------------------------------------------------------
// One drawing's outcome. The handle is valid during the callback it is handed to.
typedef struct DF_ArchiveOutcome DF_ArchiveOutcome;

typedef enum DF_ArchiveStatus {
    DF_ARCHIVE_CONVERTED = 0,
    DF_ARCHIVE_ALREADY_CONVERTED = 1, // found in a folder or a list, converted by an earlier run
    DF_ARCHIVE_FAILED = 2,
    DF_ARCHIVE_WOULD_CONVERT = 3,     // a dry run that would convert it
    DF_ARCHIVE_SKIPPED_LINK = 4       // a link to a drawing outside the folders walked
} DF_ArchiveStatus;

// "converted", "already-converted", "failed", "would-convert", "skipped-link": the report's
// names. Static texts.
const char* DF_ArchiveStatusName(DF_ArchiveStatus status);

// What the conversion of one drawing counted.
typedef struct DF_ArchiveCounts {
    int32_t segments;        // legacy segments walked
    int64_t records_read;    // primitive records read in them
    int64_t records_written; // records written into the new drawing
    int64_t outside_area;    // records left out, by cause (DF_DroppedRecords)
    int64_t no_converter;
    int64_t symbol_missing;
    int64_t symbol_later;
    int64_t unreadable;
    int64_t not_written;
    uint64_t damage;         // distinct problems met reading the legacy drawing
    int64_t bytes_in;        // size of the legacy drawing
    int64_t bytes_out;       // size of the converted drawing (0 in a dry run)
    int64_t ms;              // how long the conversion took
    int out_of_memory;       // the conversion failed because memory ran out
    int verified;            // the conversion was proved (`verify`)
    int64_t records_compared; // records the proof compared with their legacy source
} DF_ArchiveCounts;

DF_ArchiveStatus DF_ArchiveOutcomeStatus(const DF_ArchiveOutcome* outcome);
// The drawing as gathered and converted (".drw" added to a name without an extension).
const char* DF_ArchiveOutcomePath(const DF_ArchiveOutcome* outcome);
// Its place among the drawings gathered, from 0.
size_t DF_ArchiveOutcomeIndex(const DF_ArchiveOutcome* outcome);
// The reports of its run, each "PATH: TITLE: TEXT" (a drawing found converted has none).
size_t DF_ArchiveOutcomeLineCount(const DF_ArchiveOutcome* outcome);
const char* DF_ArchiveOutcomeLine(const DF_ArchiveOutcome* outcome, size_t i);
// The last report's "TITLE: TEXT", or null when there was none.
const char* DF_ArchiveOutcomeMessage(const DF_ArchiveOutcome* outcome);
const DF_ArchiveCounts* DF_ArchiveOutcomeCounts(const DF_ArchiveOutcome* outcome);
// The drawing the run read, as it named it, and where the legacy file went (".dro"); empty
// when the run did not get that far.
const char* DF_ArchiveOutcomeLegacyPath(const DF_ArchiveOutcome* outcome);
const char* DF_ArchiveOutcomeBackupPath(const DF_ArchiveOutcome* outcome);
// The first problem met reading the legacy drawing; empty when none.
const char* DF_ArchiveOutcomeFirstDamage(const DF_ArchiveOutcome* outcome);
// The property records left out, by name in name order: the i-th name, its count in `*count`.
size_t DF_ArchiveOutcomeDroppedPropertyCount(const DF_ArchiveOutcome* outcome);
const char* DF_ArchiveOutcomeDroppedProperty(const DF_ArchiveOutcome* outcome, size_t i,
                                             int64_t* count);
// The report's line for the drawing: one JSON object, without a line end.
const char* DF_ArchiveOutcomeReportLine(const DF_ArchiveOutcome* outcome);

// ---------------------------------------------------------------------------------------------
// Progress and callbacks

typedef struct DF_ArchiveProgress {
    size_t drawings;         // gathered
    size_t done;             // ended so far
    int64_t bytes;           // the size of the drawings gathered
    int64_t bytes_done;      // the size of those ended
    double seconds;          // since the run started (after gathering)
    size_t converted;        // the ended, by status
    size_t would_convert;
    size_t already_converted;
    size_t failed;
    size_t skipped_links;
    int archive;             // a folder or a list was named, not only drawings
    unsigned jobs;           // the conversions meant to run at once
    unsigned jobs_running;   // those that do: fewer when the system refused threads
    // Why fewer run, as a line of its own: "running 1 of 8 jobs (cannot start a thread:
    // REASON)"; null when all run.
    const char* note;
} DF_ArchiveProgress;

// The callbacks never run two at once: each is called with the run's lock held, from whichever
// of the run's threads got there. Any may be null. `start`, `outcome` and `progress` return
// 0 to go on, nonzero to stop the run. A C++ callback may throw: std::bad_alloc counts as
// memory running out (exit status 2) and the run goes on; anything else stops the run as a
// failure with its text (DF_ARCHIVE_END_FAILED).
typedef struct DF_ArchiveCallbacks {
    void* context; // handed to every call
    // Once, before the first drawing starts: the drawings gathered, their size, the jobs.
    int (*start)(void* context, const DF_ArchiveProgress* progress);
    // Once for each drawing, in the order of the drawings: when it has ended and so has every
    // drawing before it. After a stop, those that ended behind one that never started are
    // handed over before the run returns.
    int (*outcome)(void* context, const DF_ArchiveOutcome* outcome);
    // Once for each drawing that ends, after the outcomes its end let through: `ended` is its
    // outcome, `progress` the counts with it.
    int (*progress)(void* context, const DF_ArchiveProgress* progress,
                    const DF_ArchiveOutcome* ended);
    // A report about `path` that could not be kept for its outcome, memory being short: handed
    // over at once, on the converting thread, possibly while another callback runs.
    void (*message)(void* context, const char* path, const char* title, const char* text);
} DF_ArchiveCallbacks;

// ---------------------------------------------------------------------------------------------
// The run

typedef enum DF_ArchiveEnd {
    DF_ARCHIVE_END_FINISHED = 0,      // every drawing gathered was handed over
    DF_ARCHIVE_END_NOTHING_NAMED = 1, // no path and no list; `message` is the conversion's own
                                      // report, "DF Convert Error: Must specify drawing file name"
    DF_ARCHIVE_END_LIST_UNREADABLE = 2,   // "cannot read the list FILE (REASON)"; nothing ran
    DF_ARCHIVE_END_REPORT_UNWRITABLE = 3, // "cannot write the report FILE (REASON)"; nothing ran
    DF_ARCHIVE_END_STOPPED = 4,       // a callback stopped the run
    DF_ARCHIVE_END_FAILED = 5         // something unforeseen stopped it; `message` says what
} DF_ArchiveEnd;

typedef struct DF_ArchiveResult {
    // 0 when every drawing converted (or was converted already, would convert, or was a
    // skipped link); 1 when any failed, the list or the report could not be used, or the run
    // was stopped; 2 when memory ran out.
    int exit_status;
    DF_ArchiveEnd end;
    // A folder or a list was named, not only drawings, and the run went on to convert (0 when
    // it ended before: nothing named, the list or the report unusable).
    int archive;
    size_t drawings;          // gathered
    size_t converted;         // the drawings handed over, by status
    size_t would_convert;
    size_t already_converted;
    size_t failed;
    size_t skipped_links;
    int out_of_memory;        // memory ran out somewhere in the run
    double seconds;           // from the start of the run to its end
    const char* message;      // what ended the run early (see DF_ArchiveEnd); null otherwise
    const char* report_problem; // "cannot write the report FILE" when a write to it failed
    void* texts;              // the texts' storage, released by DF_ArchiveResultFree
} DF_ArchiveResult;

// Converts what `options` stand for, telling `callbacks` (null: none) as it goes, and fills
// `result` (null: not wanted; else released with DF_ArchiveResultFree). Returns the exit
// status, result->exit_status.
int DF_ArchiveConvert(const DF_ArchiveOptions* options, const DF_ArchiveCallbacks* callbacks,
                      DF_ArchiveResult* result);
// Releases the texts of a result DF_ArchiveConvert filled; its message pointers become null.
void DF_ArchiveResultFree(DF_ArchiveResult* result);

// The conversions a run of `jobs` makes at once: `jobs`, or for 0 the number of processors the
// calling thread may run on (its affinity mask).
unsigned DF_ArchiveJobs(unsigned jobs);
// The shard of `shard_count` (above 0; 0 for 0) that the drawing at `relative_path` belongs to:
// the 64-bit FNV-1a hash of the path's bytes (offset basis 14695981039346656037, prime
// 1099511628211; no terminating NUL, no change of case or separators) modulo `shard_count`. The
// same on every machine and in every version, so shards can be computed anywhere.
unsigned DF_ArchiveShardOf(const char* relative_path, unsigned shard_count);
// 1 when `name` ends in ".drw" in any case: a drawing a folder walk takes.
int DF_ArchiveIsDrawingName(const char* name);

DF_API_END

#ifdef __cplusplus
}
#endif

#endif
