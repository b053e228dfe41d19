// render/svg.cpp -- the SVG painter: the page as an <svg> whose viewBox is the drawing
// rectangle, one <g> per layer (with its name as Inkscape's layer label, so that layers can be
// switched in an SVG editor), symbols as <symbol> in <defs> placed with <use>.
//
// Symbol definitions are written where they are asked for, before the first group that places
// them; an SVG reader resolves references anywhere in the document.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "render/painter.h"

namespace dfr {

namespace {

// Writes a picture as SVG text, piece by piece in the order the calls arrive, so nothing drawn is
// kept once it is written. The drawing calls append markup to one shared buffer, which goes to the
// stream when it grows past its limit, at the end of the page and on destruction. The caller keeps
// the nesting right: begin_page comes first, groups and pushes are closed in reverse order, and
// end_page comes last. Symbol definitions take a detour, because one may ask for another while it
// is being written; a flag and a waiting list keep them side by side instead of nested.
class SvgPainter final : public Painter {
  public:
    explicit SvgPainter(std::FILE* out) : out_(out) { buf_.reserve(1 << 16); }
    // The stream is not closed here. After end_page the buffer is empty and this does nothing; if
    // drawing stopped earlier, the stream must still be open at this point.
    ~SvgPainter() override { flush(); }

    // The viewBox takes the rectangle in page coordinates, while width and height give the output
    // size, so the reader does the scaling. The origin is only recorded as attributes; no
    // coordinate is shifted by it here. Font, line caps and joins set on the root are inherited by
    // what follows.
    void begin_page(double left, double top, double w, double h, double width,
                    double height, XY origin) override {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
            "xmlns:df=\"urn:dfdraw:picture\" df:origin-x=\"");
        num(origin.x);
        put("\" df:origin-y=\"");
        num(origin.y);
        put("\" width=\"");
        num(width);
        put("\" height=\"");
        num(height);
        put("\" viewBox=\"");
        num(left);
        put(" ");
        num(top);
        put(" ");
        num(w);
        put(" ");
        num(h);
        put("\" font-family=\"DejaVu Sans, sans-serif\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\">\n<rect x=\"");
        num(left);
        put("\" y=\"");
        num(top);
        put("\" width=\"");
        num(w);
        put("\" height=\"");
        num(h);
        put("\" fill=\"#ffffff\"/>\n");
    }

    void end_page() override {
        put("</svg>\n");
        flush();
    }

    void begin_group(const std::string& id, const std::string& label) override {
        put("<g id=\"");
        esc(id);
        put("\" inkscape:groupmode=\"layer\" inkscape:label=\"");
        esc(label);
        put("\">\n");
    }
    void end_group() override { put("</g>\n"); }

    void path(const std::vector<XY>& pts, bool closed, const Paint& p) override {
        if (pts.empty()) return;
        put("<path d=\"");
        for (size_t i = 0; i < pts.size(); ++i) {
            put(i == 0 ? "M" : "L");
            num(pts[i].x);
            put(" ");
            num(pts[i].y);
        }
        if (closed) put("Z");
        put("\"");
        attributes(p);
    }

  private:
    void pair(XY q) {
        num(q.x);
        put(" ");
        num(q.y);
    }
    // The paint's attributes and the end of the element.
    void attributes(const Paint& p) {
        // Without a fill the attribute must say "none", since SVG fills shapes black by default. A
        // missing stroke needs no attribute, because no stroke is the default.
        if (p.fill) {
            put(" fill=\"");
            color(p.fill_rgb);
            put("\"");
        } else {
            put(" fill=\"none\"");
        }
        if (p.stroke) {
            put(" stroke=\"");
            color(p.stroke_rgb);
            put("\" stroke-width=\"");
            num(p.width);
            put("\"");
            if (!p.dash.empty()) {
                put(" stroke-dasharray=\"");
                for (size_t i = 0; i < p.dash.size(); ++i) {
                    if (i) put(" ");
                    num(p.dash[i]);
                }
                put("\"");
            }
        }
        opacity(p.opacity);
        put("/>\n");
    }

  public:
    // A whole circle as <circle>, anything else as a path of lines and elliptical arcs (A).
    // The drawing's arcs turn toward -y, against SVG's positive direction: sweep flag 0.
    void outline(const std::vector<PathOp>& ops, bool closed, const Paint& p) override {
        if (ops.empty()) return;
        // A path arc whose start and end coincide draws nothing, so a full turn gets its own
        // element. A radius of zero or a second operation sends it down the path branch.
        if (ops.size() == 1 && ops[0].kind == PathOp::Arc && ops[0].a1 - ops[0].a0 >= 360 &&
            ops[0].r > 0) {
            put("<circle cx=\"");
            num(ops[0].p.x);
            put("\" cy=\"");
            num(ops[0].p.y);
            put("\" r=\"");
            num(ops[0].r);
            put("\"");
            attributes(p);
            return;
        }
        put("<path d=\"");
        bool first = true;
        for (const PathOp& op : ops) {
            if (op.kind == PathOp::Line) {
                put(first ? "M" : "L");
                pair(op.p);
                first = false;
                continue;
            }
            double span = std::min(op.a1 - op.a0, 360.0);
            // An arc that is not first is joined to the point before it by a straight line, which
            // is how lines and arcs chain into one contour.
            put(first ? "M" : "L");
            pair(arc_point(op.p, op.r, op.a0));
            first = false;
            // An arc of more than 180 degrees in two, so that a whole turn has distinct ends.
            int pieces = span > 180 ? 2 : 1;
            for (int i = 1; i <= pieces; ++i) {
                // Each piece spans at most 180 degrees, so the large-arc flag comes out as 0: a
                // span of 270 gives two pieces of 135, a full turn two of 180.
                double part = span / pieces;
                put("A");
                num(op.r);
                put(" ");
                num(op.r);
                put(" 0 ");
                put(part > 180 ? "1" : "0");
                put(" 0 ");
                pair(arc_point(op.p, op.r, op.a0 + part * i));
            }
        }
        if (closed) put("Z");
        put("\"");
        attributes(p);
    }

    void text(double x, double y, double degrees, double size, const std::string& s, uint32_t rgb,
              double op) override {
        put("<text x=\"");
        num(x);
        put("\" y=\"");
        num(y);
        put("\" font-size=\"");
        num(size);
        put("\" fill=\"");
        color(rgb);
        put("\"");
        if (degrees != 0) {
            put(" transform=\"rotate(");
            // SVG turns positive angles clockwise on a page with y down, so the sign is flipped.
            // Turning about (x, y) keeps the insertion point where it is.
            num(-degrees);
            put(" ");
            num(x);
            put(" ");
            num(y);
            put(")\"");
        }
        opacity(op);
        // Without this, runs of spaces in the text would be collapsed.
        put(" xml:space=\"preserve\">");
        esc(s);
        put("</text>\n");
    }

    bool keeps_symbols() const override { return true; }

    // Each request is written, with no check for an id seen before, so the caller must ask once
    // per id. A waiting `draw` runs only after the current definition is finished, so what it
    // refers to must live until the outermost call returns.
    void define_symbol(const std::string& id, const std::function<void()>& draw) override {
        // A definition asked for inside another one is written after it, not inside.
        if (defining_) {
            pending_.push_back({id, draw});
            return;
        }
        defining_ = true;
        write_definition(id, draw);
        while (!pending_.empty()) {
            // Moved out before the call, because drawing it may append to the list and invalidate
            // a reference into it.
            auto next = std::move(pending_.back());
            pending_.pop_back();
            write_definition(next.first, next.second);
        }
        defining_ = false;
    }

    // The last argument is not needed, as the definition is referred to by id. The reference is
    // written twice, for readers that know only the older xlink form.
    void place_symbol(const std::string& id, const Affine& m, double op,
                      const std::function<void()>&) override {
        put("<use href=\"#");
        esc(id);
        put("\" xlink:href=\"#");
        esc(id);
        put("\" transform=\"");
        matrix(m);
        put("\"");
        opacity(op);
        put("/>\n");
    }

    void push(const Affine& m) override {
        put("<g transform=\"");
        matrix(m);
        put("\">\n");
    }
    void pop() override { put("</g>\n"); }

  private:
    void write_definition(const std::string& id, const std::function<void()>& draw) {
        put("<defs><symbol id=\"");
        esc(id);
        // A symbol's content is clipped to its viewport by default; "visible" keeps geometry that
        // lies outside it, such as at negative coordinates.
        put("\" overflow=\"visible\">\n");
        draw();
        put("</symbol></defs>\n");
    }

    void put(const char* s) { buf_ += s; maybe_flush(); }
    void maybe_flush() {
        if (buf_.size() >= (1 << 16)) flush();
    }
    // With a null stream the text is dropped, and the buffer is emptied either way.
    void flush() {
        if (!buf_.empty() && out_ != nullptr) std::fwrite(buf_.data(), 1, buf_.size(), out_);
        buf_.clear();
    }
    // Numbers with at most three decimals, shortest form; anything not finite is 0.
    void num(double v) {
        if (!std::isfinite(v)) v = 0;
        // 1234.56789 becomes 1234.568, and -0.0004 becomes negative zero, which the next line
        // turns into plain 0. to_chars ignores the locale, so the decimal separator stays a point.
        v = std::round(v * 1000) / 1000;
        if (v == 0) v = 0; // no "-0"
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    void color(uint32_t rgb) {
        static const char hex[] = "0123456789abcdef";
        char s[8] = {'#'};
        // Takes four bits at a time from the top of the low 24: 0x1a2b3c gives "#1a2b3c". Higher
        // bits are ignored.
        for (int i = 0; i < 6; ++i) s[1 + i] = hex[(rgb >> (20 - 4 * i)) & 0xF];
        buf_.append(s, 7);
    }
    void opacity(double op) {
        if (op >= 1) return;
        put(" opacity=\"");
        num(op);
        put("\"");
    }
    void matrix(const Affine& m) {
        put("matrix(");
        num(m.a); put(" "); num(m.b); put(" "); num(m.c); put(" ");
        num(m.d); put(" "); num(m.e); put(" "); num(m.f);
        put(")");
    }
    // XML text (UTF-8) with the markup characters escaped.
    void esc(const std::string& utf8) {
        // Going byte by byte is fine for UTF-8, whose multibyte sequences never contain these
        // ASCII characters. The quote is escaped because ids and labels stand inside double-quoted
        // attributes.
        for (char c : utf8) {
            switch (c) {
            case '<': buf_ += "&lt;"; break;
            case '>': buf_ += "&gt;"; break;
            case '&': buf_ += "&amp;"; break;
            case '"': buf_ += "&quot;"; break;
            default: buf_ += c; break;
            }
        }
        maybe_flush();
    }

    std::FILE* out_;
    std::string buf_;
    bool defining_ = false;
    std::vector<std::pair<std::string, std::function<void()>>> pending_;
};

} // namespace

std::unique_ptr<Painter> make_svg_painter(std::FILE* out) {
    return std::make_unique<SvgPainter>(out);
}

} // namespace dfr
