// tools/dfrender_dxf.h -- dfrender's DXF output: -f dxf, or an output whose name ends in .dxf.
#ifndef DF_TOOLS_DFRENDER_DXF_H
#define DF_TOOLS_DFRENDER_DXF_H

#include <string>

#include "export/dxf.h"

// True when the output is DXF: `format` is "dxf", or no format is given and `out` ends in
// ".dxf" (any case).
bool dfrender_wants_dxf(const std::string& format, const std::string& out);

// Writes `drawing` as DXF to `out`: a file, "-" for standard output, a folder (the drawing's
// base name with ".dxf" in it) or empty (beside the drawing: plan.drw gives plan.dxf). With
// `verbose` the report goes to standard error as text, with `json` as one JSON line (to
// standard output, or standard error when the DXF goes there). Returns the exit status: 0
// written, 1 the drawing could not be read or the file not written.
int dfrender_dxf(const std::string& drawing, const std::string& out,
                 const dfr::DxfOptions& options, bool verbose, bool json);

#endif
