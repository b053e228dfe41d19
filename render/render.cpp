// render/render.cpp -- turning the records of a drawing into painter calls (see render.h for
// how each record looks), the page, and the two comparisons.
//
// Sections: geometry helpers; the scene of one drawing; pages and output; comparisons.
//
// Layers are walked as they stream from the reader, so a picture takes time linear in the
// records; symbol segments are read once and kept. A symbol that places itself (directly or
// through others) is not drawn, and placements deeper than MAX_DEPTH are cut, so that any
// drawing gives a finite picture.
#include "render/render.h"

#include "dfdraw/convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "render/painter.h"

namespace dfr {

namespace {

constexpr int MAX_DEPTH = 64;                  // symbols inside symbols
constexpr double MAX_DASHES = 100000;          // dash patterns along one path, else solid
constexpr int64_t EXPANSION_BUDGET = 50000000; // records drawn through placements (cairo)
constexpr double HIDDEN_OPACITY = 0.3;
constexpr double PI = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Geometry helpers

uint32_t rgb_of(int32_t bgr) {
    uint32_t v = static_cast<uint32_t>(bgr);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

std::vector<double> dash_of(int32_t style, double width) {
    double u = std::max(1.0, width);
    switch (style) {
    case 1: return {12 * u, 6 * u};
    case 2: return {1 * u, 4 * u};
    case 3: return {12 * u, 4 * u, 1 * u, 4 * u};
    case 4: return {12 * u, 4 * u, 1 * u, 4 * u, 1 * u, 4 * u};
    case 5: return {24 * u, 8 * u};
    default: return {};
    }
}

// Turns q about c by `deg` degrees in the drawing's sense (0 toward +x, 90 toward -y).
XY turn(XY q, XY c, double deg) {
    if (deg == 0) return q;
    double r = deg * PI / 180.0, s = std::sin(r), k = std::cos(r);
    double dx = q.x - c.x, dy = q.y - c.y;
    return {c.x + dx * k + dy * s, c.y - dx * s + dy * k};
}

// Points of the arc about c of radius r from angle a0 to a1 (a1 >= a0, degrees).
void arc_points(std::vector<XY>& out, XY c, double r, double a0, double a1) {
    double span = std::min(a1 - a0, 360.0);
    int n = std::max(2, static_cast<int>(std::ceil(span / 6.0)));
    for (int i = 0; i <= n; ++i) {
        double a = (a0 + span * i / n) * PI / 180.0;
        out.push_back({c.x + r * std::cos(a), c.y - r * std::sin(a)});
    }
}

XY xy(Pt p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// The placement of a symbol: its coordinates scaled, turned by `deg` and moved to (x, y).
Affine placement(double x, double y, double deg, double sx, double sy) {
    double r = deg * PI / 180.0, s = std::sin(r), k = std::cos(r);
    if (deg == 90) s = 1, k = 0;
    else if (deg == 180) s = 0, k = -1;
    else if (deg == 270) s = -1, k = 0;
    return {k * sx, -s * sx, s * sy, k * sy, x, y};
}

// An id for XML: letters, digits, '-', '_' and '.' kept, anything else '_', and a leading '_'
// when the name does not start with a letter or '_'.
std::string xml_id(const std::string& name) {
    std::string id;
    for (unsigned char c : name)
        id += (std::isalnum(c) || c == '-' || c == '_' || c == '.') && c < 0x80 ? static_cast<char>(c) : '_';
    if (id.empty() || !(std::isalpha(static_cast<unsigned char>(id[0])) || id[0] == '_'))
        id = "_" + id;
    return id;
}

// ---------------------------------------------------------------------------------------------
// The scene of one drawing

class Scene {
  public:
    Scene(Drawing& d, const RenderOptions& o, Painter& p, double hairline, std::string prefix,
          std::optional<uint32_t> colour, std::vector<std::string>* warnings,
          std::set<std::string>& ids)
        : d_(d), o_(o), p_(p), hairline_(hairline), prefix_(std::move(prefix)), colour_(colour),
          warnings_(warnings), ids_(ids) {}

    // Every layer (or the chosen ones), each as a group, after the symbol definitions.
    void draw() {
        find_unsafe_symbols();
        if (p_.keeps_symbols()) {
            for (size_t i = 0; i < d_.segments().size(); ++i) {
                if (d_.segments()[i].kind != KIND_SYMBOL || unsafe_.count(i)) continue;
                p_.define_symbol(symbol_id(i), [this, i] {
                    for (const Record& r : symbol_records(i)) draw_record(r, 1);
                });
            }
        }
        for (const std::string& name : o_.layers) {
            bool found = false;
            for (const SegmentInfo& s : d_.segments()) found |= s.kind == KIND_LAYER && s.name == name;
            if (!found) warn("no layer named \"" + name + "\"");
        }
        for (size_t i = 0; i < d_.segments().size(); ++i) {
            const SegmentInfo& s = d_.segments()[i];
            if (s.kind != KIND_LAYER || !chosen(s.name)) continue;
            p_.begin_group(unique_id(prefix_ + xml_id(s.name)), s.name);
            d_.walk(i, [this](const Record& r) { draw_record(r, 0); });
            p_.end_group();
        }
    }

  private:
    bool chosen(const std::string& name) const {
        return o_.layers.empty() ||
               std::find(o_.layers.begin(), o_.layers.end(), name) != o_.layers.end();
    }

    std::string unique_id(const std::string& base) {
        std::string id = base;
        for (int n = 2; !ids_.insert(id).second; ++n) id = base + "-" + std::to_string(n);
        return id;
    }

    std::string symbol_id(size_t i) {
        auto it = symbol_ids_.find(i);
        if (it != symbol_ids_.end()) return it->second;
        return symbol_ids_[i] = unique_id(prefix_ + "symbol-" + xml_id(d_.segments()[i].name));
    }

    const std::vector<Record>& symbol_records(size_t i) {
        auto it = symbols_.find(i);
        if (it != symbols_.end()) return it->second;
        std::vector<Record>& list = symbols_[i];
        d_.walk(i, [&](const Record& r) {
            if (r.shape != Shape::State && r.shape != Shape::Property && r.shape != Shape::Other)
                list.push_back(r);
        });
        return list;
    }

    // Symbols that place themselves, directly or through others, and every symbol that places
    // one of them.
    void find_unsafe_symbols() {
        const auto& segs = d_.segments();
        std::vector<int> state(segs.size(), 0); // 0 unseen, 1 on the path, 2 done
        for (size_t start = 0; start < segs.size(); ++start) {
            if (segs[start].kind != KIND_SYMBOL || state[start] != 0) continue;
            std::vector<std::pair<size_t, size_t>> path{{start, 0}};
            state[start] = 1;
            while (!path.empty()) {
                size_t s = path.back().first;
                const std::vector<Record>& recs = symbol_records(s);
                size_t& next = path.back().second;
                while (next < recs.size() && recs[next].shape != Shape::Instance) ++next;
                if (next == recs.size()) {
                    state[s] = 2;
                    path.pop_back();
                    if (!path.empty() && unsafe_.count(s)) unsafe_.insert(path.back().first);
                    continue;
                }
                std::optional<size_t> to = d_.find_symbol(recs[next++].text);
                if (!to) continue;
                if (state[*to] == 1) {
                    for (auto it = path.rbegin(); it != path.rend(); ++it) {
                        unsafe_.insert(it->first);
                        if (it->first == *to) break;
                    }
                } else if (state[*to] == 2) {
                    if (unsafe_.count(*to)) unsafe_.insert(s);
                } else {
                    state[*to] = 1;
                    path.push_back({*to, 0});
                }
            }
        }
    }

    void warn(const std::string& text) {
        if (warnings_ && warned_.insert(text).second) warnings_->push_back(text);
    }

    Paint paint_of(const Record& r, double opacity) const {
        Paint p;
        p.stroke_rgb = colour_ ? *colour_ : rgb_of(r.state.color);
        p.width = (r.state.line_weight > 0 ? r.state.line_weight : hairline_) + widen_ * hairline_;
        p.dash = dash_of(r.state.line_style, p.width);
        p.opacity = opacity;
        return p;
    }
    void fill(Paint& p, const Record& r) const {
        if (r.state.fill_style == 0) return;
        p.fill = true;
        p.fill_rgb = colour_ ? *colour_ : rgb_of(r.state.fill_color);
    }

    void draw_record(const Record& r, int depth) {
        double opacity = fade_;
        if (r.hidden) {
            if (!o_.hidden) return;
            opacity *= HIDDEN_OPACITY;
        }
        if (colour_ && depth == 0) opacity *= 0.85;
        Paint paint = paint_of(r, opacity);
        const XY shift = depth == 0 ? base_ : XY{};
        pts_.clear();
        switch (r.shape) {
        case Shape::Point: {
            double rad = std::max(paint.width, 2 * hairline_);
            arc_points(pts_, xy(r.pts[0]), rad, 0, 360);
            paint.fill = true;
            paint.fill_rgb = paint.stroke_rgb;
            paint.dash.clear();
            emit(shift, true, paint);
            return;
        }
        case Shape::Line:
        case Shape::Kind36: {
            XY a = xy(r.pts[0]);
            XY b = r.shape == Shape::Line ? turn(xy(r.pts[1]), a, r.rotation) : xy(r.pts[1]);
            if (r.shape == Shape::Kind36) b = turn(b, {(a.x + b.x) / 2, (a.y + b.y) / 2}, r.rotation);
            pts_ = {a, b};
            emit(shift, false, paint);
            return;
        }
        case Shape::Box:
        case Shape::Box9:
        case Shape::RoundedBox: {
            double l = std::min(r.pts[0].x, r.pts[1].x), t = std::min(r.pts[0].y, r.pts[1].y);
            double rt = std::max(r.pts[0].x, r.pts[1].x), b = std::max(r.pts[0].y, r.pts[1].y);
            XY c{(l + rt) / 2, (t + b) / 2};
            if (r.shape == Shape::RoundedBox) {
                double k = std::min(rt - l, b - t) / 5;
                arc_points(pts_, {rt - k, t + k}, k, 0, 90);
                arc_points(pts_, {l + k, t + k}, k, 90, 180);
                arc_points(pts_, {l + k, b - k}, k, 180, 270);
                arc_points(pts_, {rt - k, b - k}, k, 270, 360);
            } else {
                pts_ = {{l, t}, {rt, t}, {rt, b}, {l, b}};
            }
            for (XY& q : pts_) q = turn(q, c, r.rotation);
            fill(paint, r);
            emit(shift, true, paint);
            return;
        }
        case Shape::Circle:
            arc_points(pts_, xy(r.pts[0]), std::abs(r.radius), 0, 360);
            fill(paint, r);
            emit(shift, true, paint);
            return;
        case Shape::Arc: {
            double s = static_cast<double>(r.start_angle) + r.rotation;
            double e = static_cast<double>(r.end_angle) + r.rotation;
            if (s > e) s -= 360;
            if (s == e) return;
            if (e - s > 360) e = s + 360;
            arc_points(pts_, xy(r.pts[0]), std::abs(r.radius), s, e);
            fill(paint, r);
            if (paint.fill) pts_.push_back(xy(r.pts[0]));
            emit(shift, paint.fill, paint);
            return;
        }
        case Shape::Quad: {
            XY c{(r.pts[0].x + static_cast<double>(r.pts[1].x)) / 2,
                 (r.pts[0].y + static_cast<double>(r.pts[1].y)) / 2};
            for (int i = 0; i < 4; ++i) pts_.push_back(turn(xy(r.pts[i]), c, r.rotation));
            fill(paint, r);
            emit(shift, true, paint);
            return;
        }
        case Shape::Wall: {
            XY a = xy(r.pts[0]), b = turn(xy(r.pts[1]), a, r.rotation);
            double dx = b.x - a.x, dy = b.y - a.y, n = std::hypot(dx, dy);
            double h = std::abs(r.width) / 2.0;
            if (n == 0 || h == 0) {
                pts_ = {a, b};
                emit(shift, false, paint);
                return;
            }
            double nx = -dy / n * h, ny = dx / n * h;
            pts_ = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                    {a.x - nx, a.y - ny}};
            fill(paint, r);
            emit(shift, true, paint);
            return;
        }
        case Shape::Text:
            if (r.text.empty() || r.state.text_height <= 0) return;
            p_.text(r.pts[0].x + shift.x, r.pts[0].y + shift.y, r.rotation, r.state.text_height, r.text,
                    paint.stroke_rgb, opacity);
            return;
        case Shape::Instance:
            place(r, depth, opacity);
            return;
        default: return;
        }
    }

    // The outline in pts_, moved by `shift`.
    void emit(XY shift, bool closed, const Paint& paint) {
        if (shift.x != 0 || shift.y != 0)
            for (XY& q : pts_) q.x += shift.x, q.y += shift.y;
        if (paint.dash.empty() || !too_many_dashes(closed, paint.dash)) {
            p_.path(pts_, closed, paint);
            return;
        }
        Paint solid = paint;
        solid.dash.clear();
        p_.path(pts_, closed, solid);
    }

    // Whether the dash pattern repeats more than MAX_DASHES times along the path (a line far
    // longer than the page, as damage makes them): every dash is laid out by the painters, and
    // cairo's PDF writer runs out of memory on millions of them. Such a path is drawn solid.
    bool too_many_dashes(bool closed, const std::vector<double>& dash) const {
        double period = 0, length = 0;
        for (double d : dash) period += d;
        for (size_t i = 1; i < pts_.size(); ++i)
            length += std::hypot(pts_[i].x - pts_[i - 1].x, pts_[i].y - pts_[i - 1].y);
        if (closed && pts_.size() > 1)
            length += std::hypot(pts_.front().x - pts_.back().x, pts_.front().y - pts_.back().y);
        return !(length <= period * MAX_DASHES);
    }

    void place(const Record& r, int depth, double opacity) {
        std::optional<size_t> sym = d_.find_symbol(r.text);
        if (!sym) {
            warn("instance of the missing symbol \"" + r.text + "\" left out");
            return;
        }
        if (unsafe_.count(*sym)) {
            warn("symbol \"" + r.text + "\" places itself or a symbol that does; its instances are left out");
            return;
        }
        if (depth >= MAX_DEPTH) {
            warn("symbols nested deeper than " + std::to_string(MAX_DEPTH) + " levels cut");
            return;
        }
        Affine m = placement(r.pts[0].x, r.pts[0].y, r.rotation, r.scale_x, r.scale_y);
        if (depth == 0) m.e += base_.x, m.f += base_.y;
        if (!drawable(m)) {
            warn("instance of \"" + r.text + "\" with a scale that draws nothing left out");
            return;
        }
        size_t i = *sym;
        p_.place_symbol(symbol_id(i), m, opacity, [this, i, depth, opacity] {
            const std::vector<Record>& recs = symbol_records(i);
            if (expanded_ + static_cast<int64_t>(recs.size()) > EXPANSION_BUDGET) {
                warn("symbol placements beyond " + std::to_string(EXPANSION_BUDGET) +
                     " records cut");
                return;
            }
            expanded_ += static_cast<int64_t>(recs.size());
            double keep = fade_;
            fade_ = opacity;
            for (const Record& rec : recs) draw_record(rec, depth + 1);
            fade_ = keep;
        });
    }

    Drawing& d_;
    const RenderOptions& o_;
    Painter& p_;
    double hairline_;
    std::string prefix_;
    std::optional<uint32_t> colour_;
    std::vector<std::string>* warnings_;
    std::set<std::string>& ids_;
    std::set<std::string> warned_;
    std::map<size_t, std::vector<Record>> symbols_;
    std::map<size_t, std::string> symbol_ids_;
    std::set<size_t> unsafe_;
    std::vector<XY> pts_;
    double fade_ = 1.0;
    int64_t expanded_ = 0;

  public:
    // Extra stroke width in output pixels (the lower drawing of an overlay shows around the
    // upper one where both agree).
    double widen_ = 0;
    // Where the drawing's coordinates go on the page: the page's own coordinates start at 0,
    // since SVG renderers lay out texts in fixed point and lose texts far from the origin
    // (a converted drawing lies around 8388607).
    XY base_;
};

// ---------------------------------------------------------------------------------------------
// Pages and output

Box page_of(Drawing& d, const RenderOptions& o) {
    Box ext = d.extents(), stored = d.limits(), lim;
    if (!stored.empty) lim.add(stored.left, stored.top), lim.add(stored.right, stored.bottom);
    Box b = o.use_limits ? lim : ext;
    if (b.empty) b = o.use_limits ? ext : lim;
    if (b.empty) b.add(0, 0), b.add(100, 100);
    return b;
}

Box moved(Box b, Pt by) {
    if (b.empty) return b;
    b.left -= by.x;
    b.right -= by.x;
    b.top -= by.y;
    b.bottom -= by.y;
    return b;
}

// The output: a painter for `out` and what closes it.
struct Output {
    std::unique_ptr<Painter> painter;
    std::FILE* file = nullptr;
    std::string error;
    ~Output() {
        painter.reset();
        if (file) std::fclose(file);
    }
};

bool open_output(const std::string& out, Output& o, std::string& error) {
    OutputKind kind;
    if (!output_kind_of(out, kind)) {
        error = "the output's name must end in .svg, .png or .pdf";
        return false;
    }
    if (kind == OutputKind::Svg) {
        o.file = std::fopen(out.c_str(), "wb");
        if (o.file == nullptr) {
            error = "cannot write " + out;
            return false;
        }
        o.painter = make_svg_painter(o.file);
    } else {
        o.painter = make_cairo_painter(out, kind == OutputKind::Pdf, o.error);
    }
    return true;
}

bool close_output(Output& o, const std::string& out, std::string& error) {
    bool ok = o.error.empty();
    if (o.file) {
        o.painter.reset();
        ok = std::ferror(o.file) == 0 && ok;
        ok = std::fclose(o.file) == 0 && ok;
        o.file = nullptr;
    }
    if (!ok) error = "cannot write " + out + (o.error.empty() ? "" : ": " + o.error);
    return ok;
}

// Sizes the page: `frame` in drawing units, with a margin and `extra_top` units above, fitted
// to `size` output units on its longer side. The page's coordinates start at 0: `origin`
// receives the drawing point at the page's top left. Returns the drawing units per output unit.
double begin(Painter& p, Box frame, double extra_top, int size, XY& origin) {
    double w = static_cast<double>(frame.right) - frame.left;
    double h = static_cast<double>(frame.bottom) - frame.top + extra_top;
    double m = std::max(w, h) * 0.02 + 1;
    w += 2 * m;
    h += 2 * m;
    double scale = std::max(1, size) / std::max(w, h);
    origin = {frame.left - m, frame.top - m - extra_top};
    p.begin_page(0, 0, w, h, w * scale, h * scale, origin);
    return 1 / scale;
}

} // namespace

bool output_kind_of(const std::string& path, OutputKind& kind) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "svg") kind = OutputKind::Svg;
    else if (ext == "png") kind = OutputKind::Png;
    else if (ext == "pdf") kind = OutputKind::Pdf;
    else return false;
    return true;
}

namespace {

void draw_page(Drawing& d, const RenderOptions& o, Painter& p, std::vector<std::string>* warnings) {
    XY origin;
    double hairline = begin(p, page_of(d, o), 0, o.size, origin);
    std::set<std::string> ids;
    Scene scene(d, o, p, hairline, "", std::nullopt, warnings, ids);
    scene.base_ = {-origin.x, -origin.y};
    scene.draw();
    p.end_page();
}

} // namespace

bool render(Drawing& d, const RenderOptions& o, const std::string& out, std::string& error,
            std::vector<std::string>* warnings) {
    Output output;
    if (!open_output(out, output, error)) return false;
    draw_page(d, o, *output.painter, warnings);
    return close_output(output, out, error);
}

void render_svg(Drawing& d, const RenderOptions& o, std::FILE* out,
                std::vector<std::string>* warnings) {
    std::unique_ptr<Painter> p = make_svg_painter(out);
    draw_page(d, o, *p, warnings);
}

Pt conversion_offset(Drawing& converted, Drawing* legacy) {
    // The conversion's own move, from the legacy drawing where there is one: the stored limits
    // do not say its direction for geometry left of or above 0.
    int32_t dx = 0, dy = 0;
    if (legacy != nullptr && legacy->format() == Format::Legacy &&
        DF_ConvertOffset(legacy->path().c_str(), &dx, &dy))
        return {dx, dy};
    Box lim = converted.limits();
    if (lim.empty) return {};
    return {lim.left, lim.top};
}

bool render_compare(Drawing& legacy, Drawing& converted, bool overlay, const RenderOptions& o,
                    const std::string& out, std::string& error, std::vector<std::string>* warnings) {
    Output output;
    if (!open_output(out, output, error)) return false;
    Painter& p = *output.painter;
    Pt back = conversion_offset(converted, &legacy);
    Box frame = page_of(legacy, o);
    frame.add(moved(page_of(converted, o), back));
    double fw = static_cast<double>(frame.right) - frame.left;
    double fh = static_cast<double>(frame.bottom) - frame.top;
    double caption = std::max(fw, fh) * 0.05;
    double gap = overlay ? 0 : fw * 0.06 + caption;
    Box page = frame;
    if (!overlay) page.right = static_cast<int32_t>(std::min<double>(frame.right + gap + fw, 2147483647.0));
    XY origin;
    double hairline = begin(p, page, caption * 1.5, o.size, origin);
    double text_x = frame.left - origin.x, text_y = frame.top - caption * 0.5 - origin.y;
    XY legacy_base{-origin.x, -origin.y};
    XY converted_base{-origin.x - back.x, -origin.y - back.y};
    std::set<std::string> ids;
    if (overlay) {
        p.text(text_x, text_y, 0, caption * 0.6,
               "legacy (red, below) and converted (blue, on top)", 0, 1);
        Scene under(legacy, o, p, hairline, "legacy-", 0xD62728, warnings, ids);
        under.widen_ = 3;
        under.base_ = legacy_base;
        under.draw();
        Scene over(converted, o, p, hairline, "converted-", 0x1F5FD0, warnings, ids);
        over.base_ = converted_base;
        over.draw();
    } else {
        p.text(text_x, text_y, 0, caption * 0.7, "legacy " + legacy.path(), 0, 1);
        p.text(text_x + fw + gap, text_y, 0, caption * 0.7, "converted " + converted.path(), 0, 1);
        Scene left(legacy, o, p, hairline, "legacy-", std::nullopt, warnings, ids);
        left.base_ = legacy_base;
        left.draw();
        Scene right(converted, o, p, hairline, "converted-", std::nullopt, warnings, ids);
        right.base_ = {converted_base.x + fw + gap, converted_base.y};
        right.draw();
    }
    p.end_page();
    return close_output(output, out, error);
}

} // namespace dfr
