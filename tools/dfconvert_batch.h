// tools/dfconvert_batch.h -- dfconvert over a whole archive: the drawings that paths, folder
// walks and lists stand for, conversions on worker threads, the JSON Lines report, the progress
// line and the summary.
//
// Sections: where the run reads and writes; gathering drawings; one drawing's outcome; the run.
#ifndef DF_TOOLS_DFCONVERT_BATCH_H
#define DF_TOOLS_DFCONVERT_BATCH_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "tools/dfconvert_cli.h"

// ---------------------------------------------------------------------------------------------
// Where the run reads and writes

struct DfconvertIo {
    std::istream& in;   // the list "-", unless in_fd is set
    std::ostream& out;  // --verbose and dry-run lines
    std::ostream& err;  // failures, the progress line, the summary
    bool err_is_terminal = false;
    int in_fd = -1;     // when 0 or more, the list "-" is read from this descriptor instead
};

// ---------------------------------------------------------------------------------------------
// Gathering drawings

// One drawing to convert.
struct DfDrawing {
    std::string path;   // as converted and shown: ".drw" added to a name without extension
    bool named = false; // named as a file on the command line (not found in a folder or a list)
    std::string key;    // the file it is (device and inode), else its path: runs of one file
                        // never go side by side
    int64_t size = 0;   // bytes, for the progress line
    std::string error;  // set for a folder that could not be read: a failure without a run
    bool skipped_link = false; // a symbolic link found in a folder or a list to a drawing
                               // outside the folders walked: counted, not converted
};

// The drawings the settings stand for, in order: each path in turn (a folder by its entries in
// name order, subfolders too with `recursive`), then the list's entries (one a line, a CR
// before the line end dropped; or NUL-separated, byte for byte). The list "-" is read from
// `io`. False, with `problem` set, when the list cannot be read.
//
// A symbolic link met in a folder or named in a list whose target lies outside every folder
// named (on the command line or in the list, by its real path) is marked `skipped_link`, unless
// settings.follow_links. A link named on the command line is always followed.
bool dfconvert_gather(const DfconvertSettings& settings, DfconvertIo& io,
                      std::vector<DfDrawing>& drawings, std::string& problem);

// True when `name` ends in ".drw" in any case.
bool dfconvert_is_drawing_name(const std::string& name);

// ---------------------------------------------------------------------------------------------
// One drawing's outcome

enum class DfStatus { Converted, AlreadyConverted, Failed, WouldConvert, SkippedLink };
const char* dfconvert_status_name(DfStatus status); // "converted", "already-converted", ...

struct DfOutcome {
    DfStatus status = DfStatus::Failed;
    DF_ConvertReport report;
    std::vector<std::string> lines; // the reports shown for it, "PATH: TITLE: TEXT"
    std::string message;            // the last report's "TITLE: TEXT", if any
    int64_t ms = 0;
};

// The report's line for `drawing`: one JSON object without a line end.
std::string dfconvert_report_line(const DfDrawing& drawing, const DfOutcome& outcome,
                                  bool dry_run);

// ---------------------------------------------------------------------------------------------
// The run

// The conversions a run makes at once: settings.jobs, else the number of processors the calling
// thread may run on (its affinity mask).
unsigned dfconvert_jobs(const DfconvertSettings& settings);

// The whole dfconvert command over `settings`: gathers the drawings, converts them with
// dfconvert_jobs(settings) at once, writes the report and the lines. Returns the exit status: 0
// when every drawing converted (or was converted already, or would convert, or was a skipped
// link), 1 when any failed or the list, the report or `io.out` could not be used, 2 when memory
// ran out. Nothing it meets ends the process: a worker thread the system refuses leaves the run
// to those that started (at least the calling thread), with a note; when `io.out` fails, or
// anything unforeseen is thrown, no new drawing is started, those running finish, and the run
// ends with one message and status 1 (2 for memory).
int dfconvert_run(const DfconvertSettings& settings, DfconvertIo& io);

#endif
