// render/render.h -- drawing a drawing of either format as a picture: SVG written as text, PNG
// and PDF through cairo, and two drawings compared side by side or overlaid.
//
// The picture's page is the drawing's extents (or its "$limits"), with y pointing down the
// page as it does in both formats. Every layer segment is one group of the picture, in segment
// order; records take their colour, line weight, line style and fill from the graphic state in
// force for them; instances place their symbol segment moved, turned and scaled; hidden
// records are left out, or drawn faded when asked for.
//
// How records look (the formats store geometry and attributes, not a rendering):
//   line style  0 solid, 1 dashed, 2 dotted, 3 dash-dot, 4 dash-dot-dot, 5 long dashes; any
//               other style is drawn solid. Dashes are measured in drawing units; a path
//               along which the pattern would repeat more than 100,000 times is drawn solid.
//   line weight the stroke width in drawing units; 0 is a hairline of one output pixel
//   fill style  0 no fill; any other value fills closed shapes (boxes, circles, arcs as pie
//               slices, four-point figures, walls) with the fill colour
//   kind 7      a box with rounded corners; kinds 6 and 9 are plain boxes
//   kind 36     a line between its two points
//   wall        the band of its width around the line between its ends
//   text        its text height is the font size; the text stands on its insertion point
#ifndef DF_RENDER_RENDER_H
#define DF_RENDER_RENDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace dfr {

struct RenderOptions {
    bool hidden = false;             // draw hidden records, faded
    bool use_limits = false;         // the page is "$limits" instead of the extents
    std::vector<std::string> layers; // only these layer segments (all when empty)
    int size = 1200;                 // output pixels (PNG) or points (PDF) of the longer side
};

enum class OutputKind { Svg, Png, Pdf };
// The kind named by the extension of `path` (".svg", ".png", ".pdf", any case); false for any
// other.
bool output_kind_of(const std::string& path, OutputKind& kind);

// In an SVG the page's own coordinates start at 0 at its top left corner (SVG renderers lay out
// texts in fixed point and lose texts far from the origin, where converted drawings lie); the
// root element's df:origin-x and df:origin-y (namespace urn:dfdraw:picture) give the drawing
// point there.
//
// Draws `drawing` into `out`. False with `error` set when the picture cannot be written.
// `warnings` receives what was left out on the way (instances of missing symbols and the
// like), one line each.
bool render(Drawing& drawing, const RenderOptions& options, const std::string& out,
            std::string& error, std::vector<std::string>* warnings = nullptr);

// As render, writing SVG text to `out` (which the caller opens and closes).
void render_svg(Drawing& drawing, const RenderOptions& options, std::FILE* out,
                std::vector<std::string>* warnings = nullptr);

// Draws a legacy drawing and its conversion in one frame: the conversion's recentring is undone
// (its records are moved back by the move the conversion gave them, see conversion_offset), so
// that what did not move lies in the same place. Side by
// side, or with `overlay` on top of each other in two colours (legacy red, conversion blue).
bool render_compare(Drawing& legacy, Drawing& converted, bool overlay,
                    const RenderOptions& options, const std::string& out, std::string& error,
                    std::vector<std::string>* warnings = nullptr);

// The offset that moves the records of `converted` back where the legacy drawing had them: the
// conversion's own move of `legacy` when given (a legacy drawing), else the left and top of the
// converted drawing's "$limits".
Pt conversion_offset(Drawing& converted, Drawing* legacy = nullptr);

} // namespace dfr

#endif
