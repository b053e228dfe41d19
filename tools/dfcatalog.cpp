// tools/dfcatalog.cpp -- makes a static web catalog of an archive of drawings (either format):
// an index with thumbnails, search and sort, and one page per drawing with its picture, layers,
// symbols, records, properties and conversion report. See man/dfcatalog.1.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "catalog/catalog.h"
#include "tools/face.h"

namespace {

constexpr char DESCRIPTION[] =
    "Makes a static web catalog of drawings (legacy 2-D or current format) in the folder SITE: "
    "SITE/index.html opens in any browser, from the file system or a web server, with no "
    "network.\nA PATH that is a file is one drawing (\".drw\" is added to a name without "
    "extension); a PATH that is a folder stands for the *.drw drawings in it (any case of the "
    "extension).";

// Keep the statuses in step with main(): 2 comes from the bad_alloc handler, 64 from the handler
// of parse errors, and the rest from catalog_run() or the checks around it. The line breaks are
// part of the text.
constexpr char FOOTER[] =
    "A run again with the same SITE reads only the drawings whose size or time changed (or\n"
    "whose report line did), and removes the pages of drawings that are gone.\n"
    "\n"
    "Exit status:\n"
    "  0   every drawing was catalogued\n"
    "  1   a drawing could not be read (it is listed as failed), or a folder, the list, the\n"
    "      report or the site could not be used\n"
    "  2   memory ran out\n"
    "  64  the command line was wrong";

} // namespace

// Parsing fills one settings object, two checks across options follow, and catalog_run() does the
// work and supplies the exit status. Main itself only turns exceptions and a failed standard
// output into statuses.
int main(int argc, char** argv) {
    CLI::App app{DESCRIPTION};
    app.name("dfcatalog");
    app.footer(FOOTER);
    // The options below are bound to the fields of this object, and parse() writes into them, so
    // it has to outlive the parse. A field whose option is absent keeps its default.
    dfc::CatalogSettings s;
    app.set_help_flag("-h,--help", "Show this text and exit");
    app.set_version_flag("-V,--version", std::string("dfcatalog ") + DF_VERSION_TEXT,
                         "Show the version and exit");
    // Not marked as required, because --files-from can take its place; that is checked once
    // parsing is done.
    app.add_option("PATH", s.paths, "Drawings and folders to catalog")->type_name("");
    app.add_option("-o,--output", s.site, "The folder of the site (made when missing)")
        ->type_name("SITE")
        ->required();
    app.add_flag("-r,--recursive", s.recursive,
                 "Walk folders into their subfolders (symbolic links to folders are not followed)");
    app.add_option("--files-from", s.list,
                   "Catalog the drawings (or folders) named in FILE, one path a line; - reads "
                   "standard input")
        ->type_name("FILE");
    app.add_flag("-0,--null", s.null_separated, "The --files-from list is separated by NUL bytes");
    app.add_option("--report", s.report,
                   "A dfconvert --report file (JSON Lines): each drawing's conversion status, "
                   "dropped records and damage are shown with it")
        ->type_name("FILE");
    // The range is checked while parsing, so -j 0 is a usage error and does not mean the default.
    app.add_option("-j,--jobs", s.jobs,
                   "Read N drawings at once (default: one per processor this process may run on)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u));
    app.add_flag("--pdf", s.pdf, "Draw a PDF of each drawing as well");
    app.add_flag("--all", s.all, "Read every drawing again, changed or not");
    app.add_flag("-q,--quiet", s.quiet, "No progress line, no summary (failures are still shown)");
    app.add_flag("-v,--verbose", s.verbose, "A line for each drawing read, kept or removed");
    try {
        app.parse(argc, argv);
        // Records that the option was given, whatever its value, for the checks below and for
        // catalog_run().
        s.have_list = app.count("--files-from") > 0;
        // Thrown inside the try block so that these errors take the same path as the parser's own:
        // message, hint and usage status.
        if (s.null_separated && !s.have_list)
            throw CLI::ValidationError("--null needs --files-from");
        if (s.paths.empty() && !s.have_list)
            throw CLI::ValidationError("no drawing or folder named (PATH or --files-from)");
    } catch (const CLI::CallForHelp& e) {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before that one; otherwise --help would end as a usage error on standard error.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "dfcatalog: %s\nTry 'dfcatalog --help' for more information.\n",
                     e.what());
        return dfc::CATALOG_EXIT_USAGE;
    }
    // The terminal test looks at descriptor 2, standard error, so redirecting standard output does
    // not change it.
    dfc::CatalogIo io{std::cin, std::cout, std::cerr, face::is_terminal(2)};
    int status = 1;
    try {
        status = dfc::catalog_run(s, io);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so this handler has to come first to give memory
        // exhaustion its own status.
        std::fprintf(stderr, "dfcatalog: out of memory\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dfcatalog: %s\n", e.what());
        return 1;
    }
    // Buffered output may fail only when it is written out, for example on a full disk, so the
    // stream is flushed before its state is tested.
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "dfcatalog: standard output: cannot write\n");
        // A failure already reported by catalog_run() keeps its status: 0 becomes 1 here, but 2
        // stays 2.
        return status == 0 ? 1 : status;
    }
    return status;
}
