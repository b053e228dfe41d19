// render/painter.h -- what a picture is drawn on: paths and texts in drawing units under a
// stack of placements, layer groups and symbols. render.cpp turns records into these calls;
// svg.cpp writes them as SVG text, cairo.cpp draws them into PNG and PDF surfaces.
#ifndef DF_RENDER_PAINTER_H
#define DF_RENDER_PAINTER_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace dfr {

// X = a·x + c·y + e, Y = b·x + d·y + f (the order of SVG's matrix()).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // This map after `inner`: p -> this(inner(p)).
    Affine then_inner(const Affine& inner) const {
        return {a * inner.a + c * inner.b, b * inner.a + d * inner.b,
                a * inner.c + c * inner.d, b * inner.c + d * inner.d,
                a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
    }
};

struct XY {
    double x = 0;
    double y = 0;
};

// A piece of an outline: a straight run to `p` (the first piece's point is where the outline
// starts), or an arc about `p` of radius `r` from angle `a0` to `a1` degrees (a1 > a0), joined
// to what comes before by a straight run. Angles are the drawing's: 0 toward +x, 90 toward -y,
// so that an arc turns from +x toward -y, up the page; the point at angle a is
// (p.x + r·cos a, p.y - r·sin a).
struct PathOp {
    enum Kind : uint8_t { Line, Arc };
    Kind kind = Line;
    XY p;
    double r = 0, a0 = 0, a1 = 0;
    static PathOp line(XY to) { return {Line, to, 0, 0, 0}; }
    static PathOp arc(XY c, double r, double a0, double a1) { return {Arc, c, r, a0, a1}; }
};

inline XY arc_point(XY c, double r, double degrees) {
    double a = degrees * 3.14159265358979323846 / 180.0;
    return {c.x + r * std::cos(a), c.y - r * std::sin(a)};
}
// The points of an outline as a polyline, arcs cut into pieces of at most `step` degrees.
void flatten(const std::vector<PathOp>& ops, std::vector<XY>& out, double step = 6);

// How a path is drawn. Colours are 0xRRGGBB.
struct Paint {
    bool stroke = true;
    uint32_t stroke_rgb = 0;
    double width = 1;          // drawing units
    std::vector<double> dash;  // drawing units, empty for solid
    bool fill = false;
    uint32_t fill_rgb = 0xFFFFFF;
    double opacity = 1;
};

class Painter {
  public:
    virtual ~Painter() = default;
    // A page of `width` by `height` output units showing the rectangle from (left, top) of
    // size (w, h) in page units; the page's (0, 0) is the drawing's point `origin`, which the
    // picture may record. Called once, first.
    virtual void begin_page(double left, double top, double w, double h, double width,
                            double height, XY origin) = 0;
    virtual void end_page() = 0;
    // A named group (a layer); `id` is unique in the picture.
    virtual void begin_group(const std::string& id, const std::string& label) = 0;
    virtual void end_group() = 0;
    // A polyline through `pts`, closed when `closed`.
    virtual void path(const std::vector<XY>& pts, bool closed, const Paint& paint) = 0;
    // An outline of straight runs and true arcs, closed when `closed`. A painter that draws no
    // arcs of its own gets the outline as a polyline.
    virtual void outline(const std::vector<PathOp>& ops, bool closed, const Paint& paint) {
        std::vector<XY> pts;
        flatten(ops, pts);
        path(pts, closed, paint);
    }
    // A text (UTF-8) standing on (x, y), turned by `degrees` (0 toward +x, 90 toward -y),
    // `size` high.
    virtual void text(double x, double y, double degrees, double size, const std::string& text,
                      uint32_t rgb, double opacity) = 0;
    // Symbols. A painter that keeps symbols (SVG) gets each definition once through
    // `define` (before any placement of it) and writes placements as references; one that
    // does not draws `draw` under the placement every time.
    virtual bool keeps_symbols() const = 0;
    virtual void define_symbol(const std::string& id, const std::function<void()>& draw) = 0;
    virtual void place_symbol(const std::string& id, const Affine& m, double opacity,
                              const std::function<void()>& draw) = 0;
    // A placement for everything drawn until the matching pop (used by the comparisons).
    virtual void push(const Affine& m) = 0;
    virtual void pop() = 0;
};

// A recorded text as UTF-8, shown by the drawings' one text rule (inspect.h, display_text).
inline std::string text_as_utf8(const std::string& s) { return display_text(s); }

// A placement that can be drawn: finite, and not flattening everything onto a line or a point.
inline bool drawable(const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    return std::isfinite(det) && std::isfinite(m.e) && std::isfinite(m.f) &&
           (det > 1e-9 || det < -1e-9);
}

// Where the text's ink lies when drawn 1 unit high standing on (0, 0), unturned, in the font
// the pictures use (x to the right, y down the page): false for a text that draws no ink.
bool text_ink(const std::string& utf8, double& left, double& top, double& right, double& bottom);

// SVG text into `out` (which the caller opens and closes).
std::unique_ptr<Painter> make_svg_painter(std::FILE* out);
// PNG (written to `path` at end_page) or PDF (written as it goes). `error` is set when the
// surface cannot be made or written; check it after end_page. `one_by_one` strokes every shape
// by itself (see RenderOptions).
std::unique_ptr<Painter> make_cairo_painter(const std::string& path, bool pdf, std::string& error,
                                            bool one_by_one = false);

} // namespace dfr

#endif
