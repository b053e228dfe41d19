// tools/dfconvert_cli.cpp -- the command line of dfconvert, read with CLI11.
#include "tools/dfconvert_cli.h"

#include <CLI/CLI.hpp>

namespace {

constexpr char DESCRIPTION[] =
    "Converts legacy 2-D drawings (\"DF V0.3\" or \"DF V1.0\") in place into \"DF V2.0 3-D "
    "Drawing File\" drawings; the legacy file stays beside each as .dro.\n"
    "A PATH that is a file is one drawing (\".drw\" is added to a name without extension); a "
    "PATH that is a folder stands for the *.drw drawings in it (any case of the extension).";

constexpr char FOOTER[] =
    "Drawings found in folders or read from a list that are in the current format already are\n"
    "counted as already converted, not as failures, so the same command run again after an\n"
    "interruption finishes the job. A symbolic link found in a folder or a list that points to\n"
    "a drawing outside the folders walked is skipped (and counted), unless --follow-links.\n"
    "The default number of jobs is the number of processors this process may run on (its\n"
    "CPU affinity, as taskset or a batch scheduler sets it).\n"
    "\n"
    "Exit status:\n"
    "  0   every drawing was converted, was converted already or was a skipped link\n"
    "  1   at least one drawing failed (each failure is one line naming it), or a list,\n"
    "      the report or standard output could not be used\n"
    "  2   memory ran out during a conversion\n"
    "  64  the command line was wrong";

void build(CLI::App& app, DfconvertSettings& s) {
    app.set_help_flag("-h,--help", "Show this text and exit");
    app.set_version_flag("-V,--version", std::string("dfconvert ") + DF_VERSION_TEXT,
                         "Show the version and exit");
    app.add_option("PATH", s.paths, "Drawings and folders to convert")->type_name("");
    app.add_flag("-r,--recursive", s.recursive,
                 "Walk folders into their subfolders (symbolic links to folders are not "
                 "followed)");
    app.add_option("--files-from", s.list,
                   "Convert the drawings (or folders) named in FILE, one path a line; - reads "
                   "standard input")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-0,--null", s.null_separated,
                 "The --files-from list is separated by NUL bytes (find -print0)");
    app.add_option("-j,--jobs", s.jobs,
                   "Run N conversions at once (default: one per processor this process may run "
                   "on; 1 converts one after the other, in order)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-n,--dry-run", s.dry_run,
                 "Read and convert each drawing in memory and report what would happen; no "
                 "file is made, renamed or removed");
    app.add_option("--report", s.report,
                   "Write one JSON object per drawing to FILE (JSON Lines) as each ends")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--salvage", s.salvage,
                 "Convert a damaged drawing anyway, keeping what can be read");
    app.add_flag("--follow-links", s.follow_links,
                 "Convert the drawings that symbolic links in folders and lists point to even "
                 "outside the folders walked (skipped otherwise)");
    app.add_flag("--no-wait", s.no_wait,
                 "Fail at once when another run is converting the same drawing, instead of "
                 "waiting for it");
    CLI::Option* quiet =
        app.add_flag("-q,--quiet", s.quiet, "No progress line and no summary; failures only");
    app.add_flag("-v,--verbose", s.verbose,
                 "Tell what each drawing read, converted and left out")
        ->excludes(quiet);
    app.footer(FOOTER);
}

} // namespace

DfconvertCommand dfconvert_parse(int argc, const char* const* argv) {
    DfconvertCommand cmd;
    CLI::App app{DESCRIPTION, "dfconvert"};
    build(app, cmd.settings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        cmd.out = app.help();
        return cmd;
    } catch (const CLI::CallForVersion& e) {
        cmd.out = std::string(e.what()) + "\n";
        return cmd;
    } catch (const CLI::ParseError& e) {
        cmd.status = DFCONVERT_EXIT_USAGE;
        cmd.err = std::string("dfconvert: ") + e.what() +
                  "\nTry 'dfconvert --help' for more information.\n";
        return cmd;
    }
    cmd.settings.have_list = app.count("--files-from") > 0;
    cmd.run = true;
    return cmd;
}
