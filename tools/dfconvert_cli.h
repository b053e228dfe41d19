// tools/dfconvert_cli.h -- the dfconvert program: its command line, read with CLI11 into plain
// settings with the texts of --help, --version and usage errors; and the run those settings
// ask for, the archive run of the conversion library (dfdraw/archive.h) with what the program
// shows of it.
#ifndef DF_TOOLS_DFCONVERT_CLI_H
#define DF_TOOLS_DFCONVERT_CLI_H

#include <csignal>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/face.h"

inline constexpr int DFCONVERT_EXIT_USAGE = face::EXIT_USAGE;
// The schema each line of dfconvert's report names (schemas/dfconvert-report.schema.json).
inline constexpr char DFCONVERT_REPORT_SCHEMA[] = "dfconvert-report/1";

// What a dfconvert command asks for.
struct DfconvertSettings {
    std::vector<std::string> paths; // drawings and folders, as given
    bool have_list = false;         // --files-from was given
    std::string list;               // its file; "-" is standard input
    bool null_separated = false;    // the list is separated by NUL bytes, not newlines
    bool recursive = false;         // folders are walked into their subfolders
    unsigned jobs = 0;              // conversions at once; 0 is one per processor this
                                    // process may run on
    bool dry_run = false;
    bool quiet = false;
    bool verbose = false;
    int progress = -1; // the progress line: 1 shown, 0 not, -1 on a terminal only
    bool salvage = false;
    bool follow_links = false; // convert what links in folders and lists point to, wherever
    bool no_wait = false;      // fail a drawing another run is converting instead of waiting
    bool verify = false;       // prove each conversion before it takes the drawing's place
    std::string report; // the JSON Lines report file; empty for none
    unsigned shard_index = 0; // --shard K/N: only the drawings of shard K of N (N 0: all)
    unsigned shard_count = 0;
    // --summarize: the paths are reports of runs, checked together (dfdraw/report_summary.h)
    bool summarize = false;
    bool have_expect = false; // --expect-from LIST: the drawings the reports must name
    std::string expect;
    bool json = false; // the summary as JSON
};

// The outcome of reading a command line: either settings to run with, or a text to show and an
// exit status (help, version, usage error).
struct DfconvertCommand {
    bool run = false;
    DfconvertSettings settings;
    int status = 0;  // when !run
    std::string out; // when !run: for standard output
    std::string err; // when !run: for standard error
};

// Reads the arguments (argv[0] is the program). Options may stand anywhere among the paths; "--"
// ends them; long options may be abbreviated where no other begins the same. A usage error
// names the option or what is missing ("dfconvert: ...") and ends with the hint to --help,
// with status 64.
DfconvertCommand dfconvert_parse(int argc, const char* const* argv);
// The text of --help.
std::string dfconvert_help();

// Where the run reads and writes.
struct DfconvertIo {
    std::istream& in;   // the list "-", unless in_fd is set
    std::ostream& out;  // --verbose and dry-run lines
    std::ostream& err;  // failures, the progress line, the summary
    bool err_is_terminal = false;
    int in_fd = -1;     // when 0 or more, the list "-" is read from this descriptor instead
    // Set (to the signal's number) by a handler of SIGINT or SIGTERM: no drawing starts from
    // then on, those running finish whole, the summary says what was done, and the run ends
    // with 128 + the signal's number. Null: the run is not interrupted.
    const volatile std::sig_atomic_t* interrupted = nullptr;
};

// The whole dfconvert command over `settings`, one DF_ArchiveConvert: the lines about each
// drawing in the drawings' order (failures on `io.err`, --verbose and dry-run lines on
// `io.out`), on a terminal a progress line redrawn at most ten times a second, and a summary
// when a folder or a list was named (unless quiet). Returns the exit status: 0 when every
// drawing converted (or was converted already, or would convert, or was a skipped link), 1
// when any failed or the list, the report or `io.out` could not be used, 2 when memory ran
// out, 128 + N when signal N interrupted it. When `io.out` fails no new drawing is started,
// those running finish, and the run ends with one message and status 1. Every message begins
// "dfconvert: " and names its drawing (quoted where it holds spaces or control characters).
// With `summarize`, checks the reports named instead: the summary on `io.out`, what could not
// be read on `io.err`; 0 when every drawing is done and none is missing, 1 otherwise.
int dfconvert_run(const DfconvertSettings& settings, DfconvertIo& io);

#endif
