// render/render.h -- drawing a drawing of either format as a picture: SVG written as text, PNG
// and PDF through cairo, and two drawings compared side by side or overlaid.
//
// The picture's page is the drawing's ink (what its shapes and texts cover as drawn; or its
// "$limits"), with a margin, y pointing down the page as it does in both formats. Arcs,
// circles and rounded corners are true curves in every output. Every layer segment is one group of the picture, in segment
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
    bool use_limits = false;         // the page is "$limits" instead of the ink
    std::vector<std::string> layers; // only these layer segments (all when empty)
    int size = 1200;                 // output pixels (PNG) or points (PDF) of the longer side
    // The legacy code page of texts that are not UTF-8 (an iconv name; empty: Windows-1252,
    // see TextEncoding in inspect.h).
    std::string encoding;
    // PDF only: the paper ("A4", "A3", "A2", "A1", "A0", "letter", "tabloid", "ARCH-D", any
    // case; turned to fit the drawing) and the scale 1:`scale` in the drawing's "$units"
    // (metric: 1 mm, english and inches: 1 inch, feet: 1 foot; others are taken as 1 mm). With
    // neither, the page fits the drawing as `size` says; with paper alone the drawing is fitted
    // to it; with a scale alone the page is as large as the drawing at that scale.
    std::string paper;
    double scale = 0;
    // PDF only: a title line below the drawing (its "$name", file, scale and `date`; an empty
    // date is today's, or SOURCE_DATE_EPOCH's where that is set).
    bool title = true;
    std::string date;
    // PNG and PDF: every shape stroked by itself and every placement drawn under its own saved
    // state, instead of shapes of one paint gathered into one path; slow, the reference the
    // gathered strokes are compared with.
    bool one_by_one = false;
};

// What the difference view found: pieces of ink (a path, an outline, a text; each piece of a
// placed symbol) in both drawings at the same place, and in one of them only.
struct OverlayCounts {
    int64_t both = 0;
    int64_t only_legacy = 0;
    int64_t only_converted = 0;
};

enum class OutputKind { Svg, Png, Pdf };
// The kind named by the extension of `path` (".svg", ".png", ".pdf", any case); false for any
// other.
bool output_kind_of(const std::string& path, OutputKind& kind);
// Whether RenderOptions::paper can be `name` (any case).
bool paper_known(const std::string& name);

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
// that what did not move lies in the same place. Side by side, or with `overlay` as one
// difference view: ink both drawings have at the same place dark grey, ink only the legacy
// drawing has red, ink only the conversion has blue, with a legend below the drawing that
// counts each class (also into `counts`). Drawings given the other way round are swapped (with a
// warning); two drawings of the same format are refused.
bool render_compare(Drawing& legacy, Drawing& converted, bool overlay,
                    const RenderOptions& options, const std::string& out, std::string& error,
                    std::vector<std::string>* warnings = nullptr,
                    OverlayCounts* counts = nullptr);

// The offset that moves the records of `converted` back where the legacy drawing had them: the
// conversion's own move of `legacy` when given (a legacy drawing), else the left and top of the
// converted drawing's "$limits".
Pt conversion_offset(Drawing& converted, Drawing* legacy = nullptr);

} // namespace dfr

#endif
