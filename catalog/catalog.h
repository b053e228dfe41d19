// catalog/catalog.h -- the web catalog of an archive: every drawing that paths, folder walks and
// lists stand for (as dfconvert gathers them), read through the inspection library, drawn by
// the renderer, and written as a static site that any browser opens from the file system or
// from a static web server, with no network:
//
//   SITE/index.html          the grid of drawings, with search, sort and the status counts
//   SITE/catalog.json        the catalog's data: one object per drawing (also what a re-run
//                            compares with to redo only the drawings that changed)
//   SITE/assets/             the style sheet and the two scripts of the pages (our own)
//   SITE/drawings/ID.html    one page per drawing: the picture with pan and zoom, layers,
//                            symbols, the record under a click, properties, the conversion
//                            report, links
//   SITE/drawings/ID.png     the thumbnail; ID.svg the picture; ID.json the drawing's data;
//                            ID.pdf with `pdf`
//
// ID is a digest of the drawing's real path, so a drawing keeps its page from run to run.
// Every text taken from a drawing, a file name or a report is escaped where it is written into
// a page.
#ifndef DF_CATALOG_CATALOG_H
#define DF_CATALOG_CATALOG_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace dfc {

inline constexpr int CATALOG_EXIT_USAGE = 64;

struct CatalogSettings {
    std::vector<std::string> paths; // drawings and folders, as given
    bool have_list = false;         // --files-from was given
    std::string list;               // its file; "-" is standard input
    bool null_separated = false;    // the list is separated by NUL bytes
    bool recursive = false;         // folders are walked into their subfolders
    unsigned jobs = 0;              // drawings read at once; 0: one per processor
    std::string report;             // a dfconvert --report file (JSON Lines); empty for none
    std::string site;               // the folder of the site, made when missing
    bool pdf = false;               // a PDF of each drawing as well
    bool quiet = false;             // no progress line and no summary
    bool verbose = false;           // a line for each drawing redone, kept or removed
    bool all = false;               // redo every drawing, changed or not
};

// What a run did.
struct CatalogResult {
    size_t drawings = 0; // in the catalog
    size_t redone = 0;   // read and drawn in this run
    size_t kept = 0;     // unchanged since the last run, taken from it
    size_t removed = 0;  // pages of drawings that are gone, removed
    size_t failed = 0;   // could not be read (they are listed all the same)
    int exit_status = 0; // 0 all catalogued, 1 a drawing failed or the site, list or report
                         // could not be used, 2 memory ran out
};

struct CatalogIo {
    std::istream& in;  // the list "-"
    std::ostream& out; // --verbose lines
    std::ostream& err; // failures, the progress line, the summary
    bool err_is_terminal = false;
};

// Makes or brings up to date the site of `settings`. Returns the exit status (also in
// `result` when given).
int catalog_run(const CatalogSettings& settings, CatalogIo& io, CatalogResult* result = nullptr);

} // namespace dfc

#endif
