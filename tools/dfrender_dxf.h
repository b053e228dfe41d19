// tools/dfrender_dxf.h -- dfrender's DXF output: -f dxf, or an output whose name ends in .dxf.
#ifndef DF_TOOLS_DFRENDER_DXF_H
#define DF_TOOLS_DFRENDER_DXF_H

#include <string>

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
};

// Writes `path` as DXF to `out`. `path` is a drawing, or a folder whose drawings (files ending
// in .drw, any case; with `recursive` in its subfolders too) are exported in name order, `jobs`
// at a time. `out` is a file, "-" for standard output, a folder (the drawing's name with ".dxf"
// in it; for a folder run the same place below it as below `path`) or empty (beside each
// drawing: plan.drw gives plan.dxf). With `verbose` each report goes to standard error as text,
// with `json` as one JSON line (to standard output, or standard error when the DXF goes
// there). Returns the exit status: 0 every drawing written, 1 any could not be read or written.
int dfrender_dxf(const std::string& path, const std::string& out, const DfrenderDxfRun& run);

#endif
