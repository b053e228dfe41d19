// tools/dfrender_dxf.h -- dfrender's DXF output: -f dxf, or an output whose name ends in .dxf.
#ifndef DF_TOOLS_DFRENDER_DXF_H
#define DF_TOOLS_DFRENDER_DXF_H

#include <string>
#include <vector>

#include "export/dxf.h"

// True when the output is DXF: `format` is "dxf", or no format is given and `out` ends in
// ".dxf" (any case).
bool dfrender_wants_dxf(const std::string& format, const std::string& out);

struct DfrenderDxfRun {
    dfr::DxfOptions options;
    bool verbose = false;   // the report as text on standard error
    bool json = false;      // the report as one JSON line a drawing
    bool recursive = false; // a folder's subfolders too
    int jobs = 1;           // drawings exported side by side
    std::string files_from; // a list of drawings and folders, one a line ("-" standard input)
    bool null_separated = false; // the list separated by NUL bytes, not lines
};

// Writes `path` as DXF to `out`. `path` is a drawing, or a folder whose drawings (files ending
// in .drw, any case; with `recursive` in its subfolders too) are exported in name order, `jobs`
// at a time. `out` is a file, "-" for standard output, a folder (the drawing's name with ".dxf"
// in it; for a folder run the same place below it as below `path`) or empty (beside each
// drawing: plan.drw gives plan.dxf). With `verbose` each report goes to standard error as text,
// with `json` as one JSON line (to standard output, or standard error when the DXF goes
// there). Returns the exit status: 0 every drawing written, 1 any could not be read or written.
//
// With `files_from` set, the drawings and folders named in that list are exported too (after
// `path`, which may then be empty), each as `path` would be: one path a line (a CR at a line's
// end taken off, empty lines skipped), or with `null_separated` one path before each NUL byte.
// Their DXF files go beside them or into the folder `out`; two drawings whose files would be
// the same one fail, the first named keeping it.
int dfrender_dxf(const std::string& path, const std::string& out, const DfrenderDxfRun& run);

// The paths of a list as --files-from reads it: split at '\n' (a CR before it taken off) or
// at NUL bytes, empty entries skipped.
std::vector<std::string> dfrender_list_entries(const std::string& text, bool null_separated);

#endif
