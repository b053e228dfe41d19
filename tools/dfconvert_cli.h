// tools/dfconvert_cli.h -- the command line of dfconvert: what it asks for, read with CLI11 into
// plain settings, with the texts of --help, --version and usage errors.
#ifndef DF_TOOLS_DFCONVERT_CLI_H
#define DF_TOOLS_DFCONVERT_CLI_H

#include <string>
#include <vector>

inline constexpr int DFCONVERT_EXIT_USAGE = 64; // EX_USAGE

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
    bool salvage = false;
    bool follow_links = false; // convert what links in folders and lists point to, wherever
    bool no_wait = false;      // fail a drawing another run is converting instead of waiting
    std::string report; // the JSON Lines report file; empty for none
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
// ends them. A usage error gives "dfconvert: ..." and the hint to --help, with status 64.
DfconvertCommand dfconvert_parse(int argc, const char* const* argv);

#endif
