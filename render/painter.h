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
    // A text standing on (x, y), turned by `degrees` (0 toward +x, 90 toward -y), `size` high.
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

// A recorded text as UTF-8: bytes of 0x80 and above are Latin-1 characters, control characters
// become '?', so that any text gives valid output.
inline std::string text_as_utf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A placement that can be drawn: finite, and not flattening everything onto a line or a point.
inline bool drawable(const Affine& m) {
    double det = m.a * m.d - m.b * m.c;
    return std::isfinite(det) && std::isfinite(m.e) && std::isfinite(m.f) &&
           (det > 1e-9 || det < -1e-9);
}

// SVG text into `out` (which the caller opens and closes).
std::unique_ptr<Painter> make_svg_painter(std::FILE* out);
// PNG (written to `path` at end_page) or PDF (written as it goes). `error` is set when the
// surface cannot be made or written; check it after end_page.
std::unique_ptr<Painter> make_cairo_painter(const std::string& path, bool pdf, std::string& error);

} // namespace dfr

#endif
