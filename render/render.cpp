// render/render.cpp -- turning the records of a drawing into painter calls (see render.h for
// how each record looks), the page, and the two comparisons.
//
// Sections: geometry helpers; the scene of one drawing; ink; the difference view; pages and
// output; comparisons.
//
// A picture is drawn twice: once into a painter that measures the ink, which frames the page,
// then into the output. The difference view draws each drawing once more to key its ink.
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
#include <cstdlib>
#include <cstring>
#include <ctime>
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
    Scene(Drawing& d, const RenderOptions& o, const TextEncoding& enc, Painter& p,
          double hairline, std::string prefix, std::vector<std::string>* warnings,
          std::set<std::string>& ids)
        : d_(d), o_(o), enc_(enc), p_(p), hairline_(hairline), prefix_(std::move(prefix)),
          warnings_(warnings), ids_(ids) {}

    // Every layer (or the chosen ones), each as a group, after the symbol definitions.
    void draw() {
        unsafe_ = self_placing_symbols(
            d_, [this](size_t i) -> const std::vector<Record>& { return symbol_records(i); });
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
            p_.begin_group(unique_id(prefix_ + xml_id(s.name)), enc_.display(s.name));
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


    void warn(const std::string& text) {
        if (warnings_ && warned_.insert(text).second) warnings_->push_back(text);
    }

    Paint paint_of(const Record& r, double opacity) const {
        Paint p;
        p.stroke_rgb = rgb_of(r.state.color);
        p.width = r.state.line_weight > 0 ? r.state.line_weight : hairline_;
        p.dash = dash_of(r.state.line_style, p.width);
        p.opacity = opacity;
        return p;
    }
    void fill(Paint& p, const Record& r) const {
        if (r.state.fill_style == 0) return;
        p.fill = true;
        p.fill_rgb = rgb_of(r.state.fill_color);
    }

    void draw_record(const Record& r, int depth) {
        double opacity = fade_;
        if (r.hidden) {
            if (!o_.hidden) return;
            opacity *= HIDDEN_OPACITY;
        }
        Paint paint = paint_of(r, opacity);
        const XY shift = depth == 0 ? base_ : XY{};
        pts_.clear();
        ops_.clear();
        switch (r.shape) {
        case Shape::Point: {
            double rad = std::max(paint.width, 2 * hairline_);
            ops_.push_back(PathOp::arc(xy(r.pts[0]), rad, 0, 360));
            paint.fill = true;
            paint.fill_rgb = paint.stroke_rgb;
            paint.dash.clear();
            emit_outline(shift, true, paint);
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
            fill(paint, r);
            if (r.shape == Shape::RoundedBox) {
                // Four quarter circles, turned with the box.
                double k = std::min(rt - l, b - t) / 5, deg = r.rotation;
                ops_ = {PathOp::arc(turn({rt - k, t + k}, c, deg), k, deg, deg + 90),
                        PathOp::arc(turn({l + k, t + k}, c, deg), k, deg + 90, deg + 180),
                        PathOp::arc(turn({l + k, b - k}, c, deg), k, deg + 180, deg + 270),
                        PathOp::arc(turn({rt - k, b - k}, c, deg), k, deg + 270, deg + 360)};
                emit_outline(shift, true, paint);
                return;
            }
            pts_ = {{l, t}, {rt, t}, {rt, b}, {l, b}};
            for (XY& q : pts_) q = turn(q, c, r.rotation);
            emit(shift, true, paint);
            return;
        }
        case Shape::Circle:
            ops_.push_back(PathOp::arc(xy(r.pts[0]), std::abs(static_cast<double>(r.radius)), 0, 360));
            fill(paint, r);
            emit_outline(shift, true, paint);
            return;
        case Shape::Arc: {
            double s = static_cast<double>(r.start_angle) + r.rotation;
            double e = static_cast<double>(r.end_angle) + r.rotation;
            if (s > e) s -= 360;
            if (s == e) return;
            if (e - s > 360) e = s + 360;
            ops_.push_back(PathOp::arc(xy(r.pts[0]), std::abs(static_cast<double>(r.radius)), s, e));
            fill(paint, r);
            if (paint.fill) ops_.push_back(PathOp::line(xy(r.pts[0]))); // a pie slice
            emit_outline(shift, paint.fill, paint);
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
            p_.text(r.pts[0].x + shift.x, r.pts[0].y + shift.y, r.rotation, r.state.text_height,
                    enc_.display(r.text), paint.stroke_rgb, opacity);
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
    // The outline in ops_, moved by `shift`.
    void emit_outline(XY shift, bool closed, const Paint& paint) {
        if (shift.x != 0 || shift.y != 0)
            for (PathOp& op : ops_) op.p.x += shift.x, op.p.y += shift.y;
        p_.outline(ops_, closed, paint);
    }

    void place(const Record& r, int depth, double opacity) {
        std::optional<size_t> sym = d_.find_symbol(r.text);
        if (!sym) {
            warn("instance of the missing symbol \"" + enc_.display(r.text) + "\" left out");
            return;
        }
        if (unsafe_.count(*sym)) {
            warn("symbol \"" + enc_.display(r.text) +
                 "\" places itself or a symbol that does; its instances are left out");
            return;
        }
        if (depth >= MAX_DEPTH) {
            warn("symbols nested deeper than " + std::to_string(MAX_DEPTH) + " levels cut");
            return;
        }
        Affine m = placement(r.pts[0].x, r.pts[0].y, r.rotation, r.scale_x, r.scale_y);
        if (depth == 0) m.e += base_.x, m.f += base_.y;
        if (!drawable(m)) {
            warn("instance of \"" + enc_.display(r.text) + "\" with a scale that draws nothing left out");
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
    const TextEncoding& enc_;
    Painter& p_;
    double hairline_;
    std::string prefix_;
    std::vector<std::string>* warnings_;
    std::set<std::string>& ids_;
    std::set<std::string> warned_;
    std::map<size_t, std::vector<Record>> symbols_;
    std::map<size_t, std::string> symbol_ids_;
    std::set<size_t> unsafe_;
    std::vector<XY> pts_;
    std::vector<PathOp> ops_;
    double fade_ = 1.0;
    int64_t expanded_ = 0;

  public:
    // Where the drawing's coordinates go on the page: the page's own coordinates start at 0,
    // since SVG renderers lay out texts in fixed point and lose texts far from the origin
    // (a converted drawing lies around 8388607).
    XY base_;
};

// ---------------------------------------------------------------------------------------------
// Ink: where a scene draws, measured by drawing it into a painter that only keeps a box

// A rectangle in page units.
struct Frame {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool empty = true;
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (empty) {
            left = right = x;
            top = bottom = y;
            empty = false;
            return;
        }
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    void add(const Frame& f) {
        if (f.empty) return;
        add(f.left, f.top);
        add(f.right, f.bottom);
    }
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

XY apply(const Affine& m, XY q) { return {m.a * q.x + m.c * q.y + m.e, m.b * q.x + m.d * q.y + m.f}; }

// The convex hull of `pts` (Andrew's monotone chain), corners only.
std::vector<XY> hull(std::vector<XY> pts) {
    std::sort(pts.begin(), pts.end(), [](XY a, XY b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (pts.size() < 3) return pts;
    auto cross = [](XY o, XY a, XY b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<XY> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    h.resize(k - 1);
    return h;
}

// Measures the ink: strokes with half their width around them, arcs by their true extent,
// texts by their glyphs' ink in the pictures' font. A symbol is measured once, as the hull of
// its ink, and each placement adds the hull's corners placed.
class InkPainter final : public Painter {
  public:
    Frame ink;

    void begin_page(double, double, double, double, double, double, XY) override {}
    void end_page() override {}
    void begin_group(const std::string&, const std::string&) override {}
    void end_group() override {}

    void path(const std::vector<XY>& pts, bool, const Paint& p) override {
        double hw = p.stroke ? p.width / 2 : 0;
        for (XY q : pts) add(q, hw);
    }

    void outline(const std::vector<PathOp>& ops, bool, const Paint& p) override {
        double hw = p.stroke ? p.width / 2 : 0;
        bool plain = m_.a == 1 && m_.b == 0 && m_.c == 0 && m_.d == 1;
        for (const PathOp& op : ops) {
            if (op.kind == PathOp::Line) {
                add(op.p, hw);
                continue;
            }
            double span = std::min(op.a1 - op.a0, 360.0);
            add(arc_point(op.p, op.r, op.a0), hw);
            add(arc_point(op.p, op.r, op.a0 + span), hw);
            // Unplaced, an arc reaches furthest at the quarter angles it passes; placed (turned,
            // scaled), it is sampled every 3 degrees.
            double step = plain ? 90 : 3;
            for (double a = std::ceil(op.a0 / step) * step; a < op.a0 + span; a += step)
                add(arc_point(op.p, op.r, a), hw);
        }
    }

    void text(double x, double y, double degrees, double size, const std::string& s, uint32_t,
              double) override {
        auto it = glyphs_.find(s);
        if (it == glyphs_.end()) {
            Glyphs g;
            g.inked = text_ink(s, g.l, g.t, g.r, g.b);
            it = glyphs_.emplace(s, g).first;
        }
        const Glyphs& g = it->second;
        if (!g.inked) return;
        double rad = -degrees * PI / 180.0, k = std::cos(rad), sn = std::sin(rad);
        for (XY c : {XY{g.l, g.t}, XY{g.r, g.t}, XY{g.r, g.b}, XY{g.l, g.b}}) {
            double u = c.x * size, v = c.y * size;
            add({x + u * k - v * sn, y + u * sn + v * k}, 0);
        }
    }

    bool keeps_symbols() const override { return true; }
    void define_symbol(const std::string&, const std::function<void()>&) override {}
    void place_symbol(const std::string& id, const Affine& m, double,
                      const std::function<void()>& draw) override {
        auto it = symbols_.find(id);
        if (it == symbols_.end()) {
            Affine keep = m_;
            std::vector<XY>* outer = collect_;
            std::vector<XY> pts;
            m_ = {};
            collect_ = &pts;
            draw();
            m_ = keep;
            collect_ = outer;
            it = symbols_.emplace(id, hull(std::move(pts))).first;
        }
        Affine placed = m_.then_inner(m);
        for (XY q : it->second) put(apply(placed, q));
    }

    void push(const Affine& m) override {
        stack_.push_back(m_);
        m_ = m_.then_inner(m);
    }
    void pop() override {
        if (stack_.empty()) return;
        m_ = stack_.back();
        stack_.pop_back();
    }

  private:
    struct Glyphs {
        bool inked = false;
        double l = 0, t = 0, r = 0, b = 0;
    };
    void add(XY q, double hw) {
        if (hw <= 0) {
            put(apply(m_, q));
            return;
        }
        for (XY c : {XY{q.x - hw, q.y - hw}, XY{q.x + hw, q.y - hw}, XY{q.x + hw, q.y + hw},
                     XY{q.x - hw, q.y + hw}})
            put(apply(m_, c));
    }
    void put(XY q) {
        if (collect_) collect_->push_back(q);
        else ink.add(q.x, q.y);
    }

    Affine m_;
    std::vector<Affine> stack_;
    std::vector<XY>* collect_ = nullptr;
    std::unordered_map<std::string, std::vector<XY>> symbols_;
    std::unordered_map<std::string, Glyphs> glyphs_;
};

// ---------------------------------------------------------------------------------------------
// The difference view: every piece of ink of either drawing (a path, an outline, a text, each
// placed symbol's pieces too) keyed by where and how it is drawn, in the shared frame, so that
// ink both drawings have is told from ink only one has, whatever colour either gives it.

constexpr uint32_t INK_BOTH = 0x4A4A4A, FILL_BOTH = 0xD4D4D4;
constexpr uint32_t INK_LEGACY = 0xD62728, FILL_LEGACY = 0xF3B8B8;
constexpr uint32_t INK_CONVERTED = 0x1F5FD0, FILL_CONVERTED = 0xB8CBF1;

class InkKeys {
  public:
    void start(uint64_t tag) { h_ = 1469598103934665603ull ^ tag; }
    void word(int64_t v) {
        for (int i = 0; i < 8; ++i) {
            h_ ^= static_cast<uint64_t>(v >> (8 * i)) & 0xFF;
            h_ *= 1099511628211ull;
        }
    }
    // Positions to an eighth of a drawing unit, so that the same point reached by two ways of
    // placing (a symbol moved to its centre by the conversion) gives the same key.
    void at(double v) { word(std::isfinite(v) ? std::llround(v * 8) : 0); }
    void bytes(const std::string& s) {
        for (unsigned char c : s) h_ = (h_ ^ c) * 1099511628211ull;
        word(static_cast<int64_t>(s.size()));
    }
    uint64_t key() const { return h_; }

  private:
    uint64_t h_ = 0;
};

// Sends a scene's ink to `out` (when given) coloured by its class, or counts its keys.
// Symbols are drawn out at every placement, since each placed piece is classed on its own.
class ClassPainter final : public Painter {
  public:
    enum class Side { Legacy, Converted };
    using Counts = std::unordered_map<uint64_t, int64_t>;
    // Counting: `counts` receives the keys of the scene's ink.
    explicit ClassPainter(Counts& counts) : mine_(&counts) {}
    // Drawing: the ink of one side, drawn grey where `other` (the other side's keys, used up
    // as they match) has it too, else in the side's colour. The converted side draws only what
    // the legacy side has not drawn grey already.
    ClassPainter(Painter& out, Side side, Counts& other, double min_width)
        : out_(&out), side_(side), other_(&other), min_width_(min_width) {}

    void begin_page(double, double, double, double, double, double, XY) override {}
    void end_page() override {}
    void begin_group(const std::string& id, const std::string& label) override {
        if (out_) out_->begin_group(id, label);
    }
    void end_group() override {
        if (out_) out_->end_group();
    }

    void path(const std::vector<XY>& pts, bool closed, const Paint& p) override {
        keys_.start(1 + closed);
        paint_key(p);
        for (XY q : pts) point(q);
        Paint c;
        if (classed(c, p)) out_->path(pts, closed, c);
    }
    void outline(const std::vector<PathOp>& ops, bool closed, const Paint& p) override {
        flat_.clear();
        flatten(ops, flat_);
        keys_.start(3 + closed);
        paint_key(p);
        for (XY q : flat_) point(q);
        Paint c;
        if (classed(c, p)) out_->outline(ops, closed, c);
    }
    void text(double x, double y, double degrees, double size, const std::string& s, uint32_t,
              double opacity) override {
        keys_.start(5);
        point({x, y});
        XY ux = apply(m_, {x + size, y}), o = apply(m_, {x, y});
        keys_.at(ux.x - o.x);
        keys_.at(ux.y - o.y);
        keys_.at(size * std::sqrt(std::abs(m_.a * m_.d - m_.b * m_.c)));
        keys_.word(std::llround(std::fmod(degrees, 360.0) * 64));
        keys_.bytes(s);
        Paint in;
        in.opacity = opacity;
        Paint c;
        if (classed(c, in)) out_->text(x, y, degrees, size, s, c.stroke_rgb, c.opacity);
    }

    bool keeps_symbols() const override { return false; }
    void define_symbol(const std::string&, const std::function<void()>&) override {}
    void place_symbol(const std::string&, const Affine& m, double,
                      const std::function<void()>& draw) override {
        push(m);
        draw();
        pop();
    }
    void push(const Affine& m) override {
        stack_.push_back(m_);
        m_ = m_.then_inner(m);
        if (out_) out_->push(m);
    }
    void pop() override {
        if (stack_.empty()) return;
        m_ = stack_.back();
        stack_.pop_back();
        if (out_) out_->pop();
    }

  private:
    void paint_key(const Paint& p) {
        double scale = std::sqrt(std::abs(m_.a * m_.d - m_.b * m_.c));
        keys_.word(p.stroke + 2 * p.fill);
        keys_.at(p.width * scale);
        keys_.word(static_cast<int64_t>(p.dash.size()));
        for (double d : p.dash) keys_.at(d * scale);
    }
    void point(XY q) {
        XY t = apply(m_, q);
        keys_.at(t.x);
        keys_.at(t.y);
    }
    // Counts the piece, or decides its colour: true when it is to be drawn in `c`.
    bool classed(Paint& c, const Paint& p) {
        uint64_t k = keys_.key();
        if (mine_) {
            ++(*mine_)[k];
            return false;
        }
        auto it = other_->find(k);
        bool both = it != other_->end() && it->second > 0;
        if (both) --it->second;
        if (both && side_ == Side::Converted) return false;
        c = p;
        c.stroke_rgb = both ? INK_BOTH : side_ == Side::Legacy ? INK_LEGACY : INK_CONVERTED;
        c.fill_rgb = both ? FILL_BOTH : side_ == Side::Legacy ? FILL_LEGACY : FILL_CONVERTED;
        // What differs is drawn at least two pixels wide, so that a hairline shows.
        if (!both) c.width = std::max(p.width, min_width_ / std::max(1e-9, std::sqrt(std::abs(m_.a * m_.d - m_.b * m_.c))));
        return true;
    }

    Painter* out_ = nullptr;
    Side side_ = Side::Legacy;
    Counts* other_ = nullptr;
    Counts* mine_ = nullptr;
    double min_width_ = 0;
    InkKeys keys_;
    Affine m_;
    std::vector<Affine> stack_;
    std::vector<XY> flat_;
};

// ---------------------------------------------------------------------------------------------
// Pages and output

// The frame of a drawing: its ink, or with use_limits its "$limits"; the other (then the
// extents the readers measure, then 100 by 100 units) where it is empty. `ink` is measured
// with the drawing's coordinates moved by `shift`.
Frame frame_of(Drawing& d, const RenderOptions& o, const TextEncoding& enc, XY shift) {
    Frame f;
    auto from_box = [&](Box b) {
        Frame r;
        if (b.empty) return r;
        r.add(b.left + shift.x, b.top + shift.y);
        r.add(b.right + shift.x, b.bottom + shift.y);
        return r;
    };
    Box stored = d.limits(), lim;
    if (!stored.empty) lim.add(stored.left, stored.top), lim.add(stored.right, stored.bottom);
    if (o.use_limits) f = from_box(lim);
    if (f.empty) {
        InkPainter ink;
        std::set<std::string> ids;
        Scene scene(d, o, enc, ink, 0, "", nullptr, ids);
        scene.base_ = shift;
        scene.draw();
        f = ink.ink;
    }
    if (f.empty) f = from_box(d.extents());
    if (f.empty) f = from_box(lim);
    if (f.empty) f.add(shift.x, shift.y), f.add(shift.x + 100, shift.y + 100);
    return f;
}

// The output: a painter for `out` and what closes it.
struct Output {
    std::unique_ptr<Painter> painter;
    std::FILE* file = nullptr;
    std::string error;
    OutputKind kind = OutputKind::Svg;
    ~Output() {
        painter.reset();
        if (file) std::fclose(file);
    }
};

bool open_output(const std::string& out, Output& o, std::string& error, bool one_by_one) {
    if (!output_kind_of(out, o.kind)) {
        error = "the output's name must end in .svg, .png or .pdf";
        return false;
    }
    if (o.kind == OutputKind::Svg) {
        o.file = std::fopen(out.c_str(), "wb");
        if (o.file == nullptr) {
            error = "cannot write " + out;
            return false;
        }
        o.painter = make_svg_painter(o.file);
    } else {
        o.painter = make_cairo_painter(out, o.kind == OutputKind::Pdf, o.error, one_by_one);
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

constexpr double MM = 72.0 / 25.4; // points in a millimetre
constexpr double PAPER_MARGIN = 10 * MM;
constexpr double MAX_PDF_PAGE = 14400; // points: the largest page PDF readers take (200 in)

// Where the drawing goes on the page. The page's own coordinates start at 0 at its top left
// (SVG renderers lay texts out in fixed point and lose texts far from the origin, where
// converted drawings lie): `origin` is the drawing point there.
struct Layout {
    double scale = 1;       // output units (pixels, points) per drawing unit
    double page_w = 0, page_h = 0; // page units (drawing units)
    XY origin;
    XY frame_at;            // where the frame's left top lands, in page units
    double band_top = 0;    // page units: where the band below the drawing begins
    std::string scale_text; // "1:50", "about 1:137 (fitted to the page)", "not to scale"
    double hairline() const { return 1 / scale; }
    double units(double output_units) const { return output_units / scale; }
};

// Millimetres in one drawing unit, by "$units"; 0 when the units name no length.
double unit_mm(Drawing& d) {
    for (auto& [name, value] : d.properties()) {
        if (name != "$units") continue;
        std::string v;
        for (char c : value) v += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "metric") return 1;
        if (v == "english" || v == "inches") return 25.4;
        if (v == "feet") return 304.8;
        return 0;
    }
    return 0;
}

std::string ratio_text(double n) {
    char s[64];
    if (n >= 100) n = std::round(n);
    std::snprintf(s, sizeof s, "1:%.*f", n >= 100 || n == std::round(n) ? 0 : 1, n);
    return s;
}

struct Paper {
    const char* name;
    double w, h; // millimetres, portrait
};
constexpr Paper PAPERS[] = {{"A4", 210, 297},        {"A3", 297, 420},       {"A2", 420, 594},
                            {"A1", 594, 841},        {"A0", 841, 1189},      {"letter", 215.9, 279.4},
                            {"tabloid", 279.4, 431.8}, {"ARCH-D", 609.6, 914.4}};

const Paper* find_paper(const std::string& name) {
    auto same = [](const char* a, const std::string& b) {
        size_t n = std::strlen(a);
        if (n != b.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const Paper& p : PAPERS)
        if (same(p.name, name)) return &p;
    return nullptr;
}

// Lays out `content` (page units as the scenes draw them, before the origin moves them) with
// `top` and `bottom` output units of bands above and below it. Without paper or scale the
// longer side of the drawing with its margin is `o.size` output units; with them the output is
// a PDF page in points. False with `error` set where the drawing does not fit.
bool lay_out(const Frame& content, double top, double bottom, const RenderOptions& o,
             double mm_per_unit, bool pdf, Layout& l, std::string& error,
             std::vector<std::string>* warnings) {
    double w = std::max(content.width(), 1e-9), h = std::max(content.height(), 1e-9);
    const Paper* paper = o.paper.empty() ? nullptr : find_paper(o.paper);
    if (!o.paper.empty() && paper == nullptr) {
        error = "unknown paper \"" + o.paper + "\" (A4, A3, A2, A1, A0, letter, tabloid, ARCH-D)";
        return false;
    }
    if ((paper || o.scale > 0) && !pdf) {
        error = "a paper size and a scale are for PDF pictures";
        return false;
    }
    if (o.scale > 0 && mm_per_unit <= 0) {
        if (warnings)
            warnings->push_back("the drawing's \"$units\" name no length; one drawing unit is taken as 1 mm");
        mm_per_unit = 1;
    }
    double out_w, out_h; // output units of the whole page
    if (!paper && !(o.scale > 0)) {
        double m = std::max(w, h) * 0.02 + 1;
        l.scale = std::max(1, o.size) / std::max(w + 2 * m, h + 2 * m);
        out_w = (w + 2 * m) * l.scale;
        out_h = (h + 2 * m) * l.scale + top + bottom;
        l.frame_at = {m, m + top / l.scale};
        if (mm_per_unit > 0 && pdf) l.scale_text = "about " + ratio_text(mm_per_unit * MM / l.scale) + " (fitted to the page)";
    } else if (!paper) {
        l.scale = mm_per_unit * MM / o.scale;
        out_w = w * l.scale + 2 * PAPER_MARGIN;
        out_h = h * l.scale + 2 * PAPER_MARGIN + top + bottom;
        l.frame_at = {PAPER_MARGIN / l.scale, (PAPER_MARGIN + top) / l.scale};
        l.scale_text = ratio_text(o.scale);
        if (out_w > MAX_PDF_PAGE || out_h > MAX_PDF_PAGE) {
            char s[160];
            std::snprintf(s, sizeof s, "at %s the drawing needs a page of %.0f x %.0f mm, more than a PDF page holds; choose a smaller scale",
                          l.scale_text.c_str(), out_w / MM, out_h / MM);
            error = s;
            return false;
        }
    } else {
        // The orientation that gives the drawing the most room, or at the given scale the one
        // it fits in (landscape first for a wide drawing).
        double best = -1, best_w = 0, best_h = 0;
        bool wide = w >= h;
        for (bool landscape : {wide, !wide}) {
            double pw = (landscape ? paper->h : paper->w) * MM, ph = (landscape ? paper->w : paper->h) * MM;
            double aw = pw - 2 * PAPER_MARGIN, ah = ph - 2 * PAPER_MARGIN - top - bottom;
            double fit = std::min(aw / w, ah / h);
            double s = o.scale > 0 ? mm_per_unit * MM / o.scale : fit;
            if (s > fit * (1 + 1e-9)) continue;
            if (o.scale > 0 ? best < 0 : fit > best) best = s, best_w = pw, best_h = ph;
            if (o.scale > 0) break;
        }
        if (best <= 0) {
            char s[200];
            std::snprintf(s, sizeof s, "at %s the drawing needs %.0f x %.0f mm, more than %s holds; choose a larger paper or a smaller scale",
                          ratio_text(o.scale).c_str(), w * mm_per_unit / o.scale, h * mm_per_unit / o.scale, paper->name);
            error = s;
            return false;
        }
        l.scale = best;
        out_w = best_w;
        out_h = best_h;
        // Centred in the room left by the margins and the bands.
        double aw = out_w - 2 * PAPER_MARGIN, ah = out_h - 2 * PAPER_MARGIN - top - bottom;
        l.frame_at = {(PAPER_MARGIN + (aw - w * best) / 2) / best, (PAPER_MARGIN + top + (ah - h * best) / 2) / best};
        if (o.scale > 0) l.scale_text = ratio_text(o.scale);
        else if (mm_per_unit > 0) l.scale_text = "about " + ratio_text(mm_per_unit * MM / best) + " (fitted to " + paper->name + ")";
    }
    if (l.scale_text.empty()) l.scale_text = "not to scale";
    l.page_w = out_w / l.scale;
    l.page_h = out_h / l.scale;
    l.origin = {content.left - l.frame_at.x, content.top - l.frame_at.y};
    l.band_top = (out_h - bottom - (paper || o.scale > 0 ? PAPER_MARGIN : 0)) / l.scale;
    return true;
}

void begin(Painter& p, const Layout& l) {
    p.begin_page(0, 0, l.page_w, l.page_h, l.page_w * l.scale, l.page_h * l.scale, l.origin);
}

// The date of a title: the options', else SOURCE_DATE_EPOCH's (for pictures made again the
// same), else today's.
std::string date_text(const RenderOptions& o) {
    if (!o.date.empty()) return o.date;
    std::time_t t = std::time(nullptr);
    if (const char* e = std::getenv("SOURCE_DATE_EPOCH")) t = static_cast<std::time_t>(std::atoll(e));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%d", &tm);
    return s;
}

constexpr double TITLE_BAND = 22;  // points below the drawing on a PDF page
constexpr double TITLE_SIZE = 9;

bool resolve(const RenderOptions& o, TextEncoding& enc, std::string& error) {
    return TextEncoding::named(o.encoding, enc, error);
}

// Draws one drawing on `p`; false with `error` set when it cannot be laid out.
bool draw_page(Drawing& d, const RenderOptions& o, Painter& p, bool pdf, std::string& error,
               std::vector<std::string>* warnings) {
    TextEncoding enc;
    if (!resolve(o, enc, error)) return false;
    Frame frame = frame_of(d, o, enc, {});
    bool titled = pdf && o.title;
    Layout l;
    if (!lay_out(frame, 0, titled ? TITLE_BAND : 0, o, unit_mm(d), pdf, l, error, warnings)) return false;
    begin(p, l);
    std::set<std::string> ids;
    Scene scene(d, o, enc, p, o.paper.empty() && !(o.scale > 0) ? l.hairline() : l.units(0.25 * MM),
                "", warnings, ids);
    scene.base_ = {-l.origin.x, -l.origin.y};
    scene.draw();
    if (titled) {
        std::string name = enc.display(d.title());
        std::string line = (name.empty() ? "" : name + "  \u2014  ") + enc.display(d.path()) + "  \u2014  " +
                           l.scale_text + "  \u2014  " + date_text(o);
        double x = o.paper.empty() && !(o.scale > 0) ? l.frame_at.x : l.units(PAPER_MARGIN);
        p.text(x, l.band_top + l.units(TITLE_BAND - 8), 0, l.units(TITLE_SIZE), line, 0x000000, 1);
    }
    p.end_page();
    return true;
}

} // namespace

void flatten(const std::vector<PathOp>& ops, std::vector<XY>& out, double step) {
    for (const PathOp& op : ops) {
        if (op.kind == PathOp::Line) {
            out.push_back(op.p);
            continue;
        }
        double span = std::min(op.a1 - op.a0, 360.0);
        int n = std::max(2, static_cast<int>(std::ceil(span / step)));
        for (int i = 0; i <= n; ++i) out.push_back(arc_point(op.p, op.r, op.a0 + span * i / n));
    }
}

bool paper_known(const std::string& name) { return find_paper(name) != nullptr; }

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

bool render(Drawing& d, const RenderOptions& o, const std::string& out, std::string& error,
            std::vector<std::string>* warnings) {
    Output output;
    if (!open_output(out, output, error, o.one_by_one)) return false;
    if (!draw_page(d, o, *output.painter, output.kind == OutputKind::Pdf, error, warnings)) {
        output.painter.reset();
        if (output.file) std::fclose(output.file), output.file = nullptr;
        std::remove(out.c_str());
        return false;
    }
    return close_output(output, out, error);
}

void render_svg(Drawing& d, const RenderOptions& o, std::FILE* out,
                std::vector<std::string>* warnings) {
    std::unique_ptr<Painter> p = make_svg_painter(out);
    std::string error;
    RenderOptions svg = o;
    svg.paper.clear();
    svg.scale = 0;
    if (!draw_page(d, svg, *p, false, error, warnings) && warnings) warnings->push_back(error);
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

namespace {

// Draws a comparison on `p`. `legacy` and `converted` are in order.
bool draw_compare(Drawing& legacy, Drawing& converted, bool overlay, const RenderOptions& o,
                  Painter& p, bool pdf, std::string& error, std::vector<std::string>* warnings,
                  OverlayCounts* counts) {
    TextEncoding enc;
    if (!resolve(o, enc, error)) return false;
    Pt back = conversion_offset(converted, &legacy);
    XY back_xy{-static_cast<double>(back.x), -static_cast<double>(back.y)};
    Frame frame = frame_of(legacy, o, enc, {});
    frame.add(frame_of(converted, o, enc, back_xy));
    double fw = frame.width();
    constexpr double CAPTION = 14, BAND = 30; // output units
    Layout l;
    if (overlay) {
        if (!lay_out(frame, 0, BAND, o, unit_mm(legacy), pdf, l, error, warnings)) return false;
    } else {
        // The two frames side by side, a tenth of a frame apart.
        Frame both = frame;
        both.right = frame.right + fw * 1.1;
        if (!lay_out(both, BAND, 0, o, unit_mm(legacy), pdf, l, error, warnings)) return false;
    }
    begin(p, l);
    XY legacy_base{-l.origin.x, -l.origin.y};
    XY converted_base{legacy_base.x + back_xy.x, legacy_base.y + back_xy.y};
    std::set<std::string> ids;
    if (!overlay) {
        double y = l.frame_at.y - l.units(BAND - CAPTION - 2);
        p.text(l.frame_at.x, y, 0, l.units(CAPTION), "legacy " + enc.display(legacy.path()), 0, 1);
        p.text(l.frame_at.x + fw * 1.1, y, 0, l.units(CAPTION),
               "converted " + enc.display(converted.path()), 0, 1);
        Scene left(legacy, o, enc, p, l.hairline(), "legacy-", warnings, ids);
        left.base_ = legacy_base;
        left.draw();
        Scene right(converted, o, enc, p, l.hairline(), "converted-", warnings, ids);
        right.base_ = {converted_base.x + fw * 1.1, converted_base.y};
        right.draw();
        p.end_page();
        return true;
    }
    // The keys of either side's ink, then each side drawn in its classes.
    ClassPainter::Counts legacy_keys, converted_keys;
    auto count = [&](Drawing& d, XY base, ClassPainter::Counts& keys) {
        ClassPainter c(keys);
        std::set<std::string> none;
        Scene s(d, o, enc, c, l.hairline(), "", nullptr, none);
        s.base_ = base;
        s.draw();
    };
    count(legacy, legacy_base, legacy_keys);
    count(converted, converted_base, converted_keys);
    OverlayCounts n;
    for (auto& [k, c] : legacy_keys) {
        n.only_legacy += c;
        auto it = converted_keys.find(k);
        if (it != converted_keys.end()) n.both += std::min(c, it->second);
    }
    n.only_legacy -= n.both;
    for (auto& [k, c] : converted_keys) n.only_converted += c;
    n.only_converted -= n.both;
    if (counts) *counts = n;
    {
        ClassPainter c(p, ClassPainter::Side::Legacy, converted_keys, 2 * l.hairline());
        Scene s(legacy, o, enc, c, l.hairline(), "legacy-", warnings, ids);
        s.base_ = legacy_base;
        s.draw();
    }
    {
        ClassPainter c(p, ClassPainter::Side::Converted, legacy_keys, 2 * l.hairline());
        Scene s(converted, o, enc, c, l.hairline(), "converted-", warnings, ids);
        s.base_ = converted_base;
        s.draw();
    }
    // The legend, in the band below the drawing: a swatch and a count for each class.
    double x = l.frame_at.x, y = l.band_top + l.units(BAND - 9), sw = l.units(CAPTION * 0.8);
    for (auto [rgb, text] : {std::pair{INK_BOTH, "in both: " + std::to_string(n.both)},
                             std::pair{INK_LEGACY, "only legacy: " + std::to_string(n.only_legacy)},
                             std::pair{INK_CONVERTED, "only converted: " + std::to_string(n.only_converted)}}) {
        Paint swatch;
        swatch.stroke = false;
        swatch.fill = true;
        swatch.fill_rgb = rgb;
        p.path({{x, y - sw}, {x + sw, y - sw}, {x + sw, y}, {x, y}}, true, swatch);
        x += sw * 1.4;
        p.text(x, y, 0, l.units(CAPTION), text, rgb, 1);
        double tl, tt, tr, tb;
        x += (text_ink(text, tl, tt, tr, tb) ? tr : 0.6 * text.size()) * l.units(CAPTION) + l.units(CAPTION * 1.5);
    }
    p.end_page();
    return true;
}

} // namespace

bool render_compare(Drawing& legacy, Drawing& converted, bool overlay, const RenderOptions& o,
                    const std::string& out, std::string& error, std::vector<std::string>* warnings,
                    OverlayCounts* counts) {
    Drawing* old = &legacy;
    Drawing* now = &converted;
    if (old->format() == now->format()) {
        const char* what = old->format() == Format::Legacy ? "legacy drawings" : "current-format drawings";
        error = "a comparison needs a legacy drawing and its conversion: " + legacy.path() + " and " +
                converted.path() + " are both " + what;
        return false;
    }
    if (old->format() != Format::Legacy) {
        std::swap(old, now);
        if (warnings)
            warnings->push_back("the legacy drawing is " + old->path() + ", given second: drawn as the legacy drawing");
    }
    Output output;
    if (!open_output(out, output, error, o.one_by_one)) return false;
    if (!draw_compare(*old, *now, overlay, o, *output.painter, output.kind == OutputKind::Pdf, error,
                      warnings, counts)) {
        output.painter.reset();
        if (output.file) std::fclose(output.file), output.file = nullptr;
        std::remove(out.c_str());
        return false;
    }
    return close_output(output, out, error);
}

} // namespace dfr
