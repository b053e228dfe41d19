// render/cairo.cpp -- the cairo painter: PNG through an image surface written at the end of the
// page, PDF through a PDF surface written as it goes. Symbols are drawn again at every
// placement, under the placement's transform.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "render/painter.h"

namespace dfr {

namespace {

// The pictures' font, found through fontconfig.
constexpr const char* FONT = "DejaVu Sans";

// Characters the pictures' font lacks are drawn in the font fontconfig matches best for it that
// has them (DejaVu's other faces, Liberation, whatever is installed), by family name, which
// cairo's faces look up through fontconfig in turn.
class Fallback {
  public:
    // The family to draw `c` in; empty for the pictures' own font (also when no font has it,
    // which then draws its box for a missing glyph).
    std::string family(char32_t c) {
        std::lock_guard<std::mutex> lock(m_);
        if (!primary_looked_) {
            primary_looked_ = true;
            primary_ = primary_chars();
        }
        if (primary_ && FcCharSetHasChar(primary_, c)) return {};
        auto it = cache_.find(c);
        if (it != cache_.end()) return it->second;
        std::string found;
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(FONT));
        FcCharSet* want = FcCharSetCreate();
        FcCharSetAddChar(want, c);
        FcPatternAddCharSet(p, FC_CHARSET, want);
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult rc;
        if (FcFontSet* set = FcFontSort(nullptr, p, FcFalse, nullptr, &rc)) {
            for (int i = 0; i < set->nfont && found.empty(); ++i) {
                FcCharSet* has = nullptr;
                FcChar8* name = nullptr;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
                    FcCharSetHasChar(has, c) &&
                    FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
                    found = reinterpret_cast<const char*>(name);
            }
            FcFontSetDestroy(set);
        }
        FcCharSetDestroy(want);
        FcPatternDestroy(p);
        return cache_[c] = found;
    }

    ~Fallback() {
        if (primary_) FcCharSetDestroy(primary_);
    }

  private:
    // The characters of the font fontconfig gives for the pictures' font (a copy), or null.
    static FcCharSet* primary_chars() {
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(FONT));
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult rc;
        FcPattern* m = FcFontMatch(nullptr, p, &rc);
        FcCharSet* has = nullptr;
        FcCharSet* copy = nullptr;
        if (m && FcPatternGetCharSet(m, FC_CHARSET, 0, &has) == FcResultMatch) copy = FcCharSetCopy(has);
        if (m) FcPatternDestroy(m);
        FcPatternDestroy(p);
        return copy;
    }

    std::mutex m_;
    bool primary_looked_ = false;
    FcCharSet* primary_ = nullptr;
    std::unordered_map<char32_t, std::string> cache_;
};

Fallback& fallback() {
    static Fallback f;
    return f;
}

// The character of the UTF-8 sequence at s[i] (the pictures' texts are valid UTF-8), moving i.
char32_t next_char(const std::string& s, size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i++]);
    int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = n == 0 ? b : b & (0x3F >> n);
    for (; n > 0 && i < s.size(); --n) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return c;
}

// The factor by which `m` scales every length when it only turns, mirrors and scales alike in
// every direction (to a part in 10^12), else 0.
double similarity_scale(const Affine& m) {
    double s = std::hypot(m.a, m.b), eps = 1e-12 * s;
    bool turn = std::abs(m.a - m.d) <= eps && std::abs(m.b + m.c) <= eps;
    bool mirror = std::abs(m.a + m.d) <= eps && std::abs(m.b - m.c) <= eps;
    return std::isfinite(s) && s > 0 && (turn || mirror) ? s : 0;
}

class CairoPainter final : public Painter {
  public:
    CairoPainter(std::string path, bool pdf, std::string& error, bool one_by_one)
        : path_(std::move(path)), pdf_(pdf), max_batch_(one_by_one ? 1 : MAX_BATCH), error_(error) {}
    ~CairoPainter() override {
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }

    void begin_page(double left, double top, double w, double h, double width,
                    double height, XY) override {
        int iw = std::max(1, static_cast<int>(std::lround(width)));
        int ih = std::max(1, static_cast<int>(std::lround(height)));
        surface_ = pdf_ ? cairo_pdf_surface_create(path_.c_str(), iw, ih)
                        : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
            error_ = cairo_status_to_string(cairo_surface_status(surface_));
            return;
        }
        cr_ = cairo_create(surface_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_scale(cr_, iw / w, ih / h);
        cairo_translate(cr_, -left, -top);
        cairo_get_matrix(cr_, &root_);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        // A quarter of a pixel from the true curve is as true as a picture of pixels shows.
        if (!pdf_) cairo_set_tolerance(cr_, 0.25);
        cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
    }

    void end_page() override {
        if (cr_ == nullptr) return;
        flush();
        cairo_surface_flush(surface_);
        if (pdf_) {
            cairo_show_page(cr_);
            cairo_surface_finish(surface_);
        } else if (error_.empty()) {
            cairo_status_t rc = cairo_surface_write_to_png(surface_, path_.c_str());
            if (rc != CAIRO_STATUS_SUCCESS) error_ = cairo_status_to_string(rc);
        }
        if (error_.empty() && cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
            error_ = cairo_status_to_string(cairo_surface_status(surface_));
    }

    void begin_group(const std::string&, const std::string&) override {}
    void end_group() override {}

    void path(const std::vector<XY>& pts, bool closed, const Paint& p) override {
        if (cr_ == nullptr || pts.empty()) return;
        begin_shape(p);
        cairo_move_to(cr_, pts[0].x, pts[0].y);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
        end_shape(closed, p);
    }

    // The drawing's arcs turn toward -y: in cairo's angles (which turn toward +y) they run
    // from -a0 down to -a1.
    void outline(const std::vector<PathOp>& ops, bool closed, const Paint& p) override {
        if (cr_ == nullptr || ops.empty()) return;
        begin_shape(p);
        bool first = true;
        for (const PathOp& op : ops) {
            if (op.kind == PathOp::Line) {
                if (first) cairo_move_to(cr_, op.p.x, op.p.y);
                else cairo_line_to(cr_, op.p.x, op.p.y);
            } else {
                double span = std::min(op.a1 - op.a0, 360.0);
                if (first) {
                    XY s = arc_point(op.p, op.r, op.a0);
                    cairo_move_to(cr_, s.x, s.y);
                }
                cairo_arc_negative(cr_, op.p.x, op.p.y, std::max(op.r, 0.0), -op.a0 * M_PI / 180.0,
                                   -(op.a0 + span) * M_PI / 180.0);
            }
            first = false;
        }
        end_shape(closed, p);
    }

    void text(double x, double y, double degrees, double size, const std::string& s, uint32_t c,
              double opacity) override {
        if (cr_ == nullptr || s.empty() || !(size > 0) || !std::isfinite(size)) return;
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        if (batch_ > 0) {
            // Drawn with the strokes before it, just after them.
            texts_.push_back({x, y, degrees, size, s, c, opacity, m});
            return;
        }
        draw_text({x, y, degrees, size, s, c, opacity, m});
    }

    bool keeps_symbols() const override { return false; }
    void define_symbol(const std::string&, const std::function<void()>&) override {}
    void place_symbol(const std::string&, const Affine& m, double,
                      const std::function<void()>& draw) override {
        push(m);
        draw();
        pop();
    }

    // A placement that only turns, mirrors and scales alike in every direction keeps the batch
    // going: cairo keeps the path in device space, and a stroke of width w along a shape so
    // placed is the placed stroke of width w·s, so the shapes are stroked later, under the
    // matrix the batch began in, with their widths and dashes scaled by s. Any other placement
    // strokes what is gathered and draws under its own saved state.
    void push(const Affine& m) override {
        if (cr_ == nullptr) return;
        Frame f{scale_, false};
        cairo_get_matrix(cr_, &f.matrix);
        f.root = root_;
        double s = max_batch_ > 1 ? similarity_scale(m) : 0;
        if (s > 0) {
            scale_ *= s;
        } else {
            flush();
            save();
            f.saved = true;
            scale_ = 1;
        }
        frames_.push_back(f);
        cairo_matrix_t mat;
        cairo_matrix_init(&mat, m.a, m.b, m.c, m.d, m.e, m.f);
        cairo_transform(cr_, &mat);
        if (f.saved) cairo_get_matrix(cr_, &root_);
    }
    void pop() override {
        if (cr_ == nullptr || frames_.empty()) return;
        Frame f = frames_.back();
        frames_.pop_back();
        if (f.saved) {
            flush();
            restore();
        } else {
            cairo_set_matrix(cr_, &f.matrix);
        }
        scale_ = f.scale;
        root_ = f.root;
    }

  private:
    struct Text {
        double x, y, degrees, size;
        std::string s;
        uint32_t rgb;
        double opacity;
        cairo_matrix_t m; // the placement it is drawn under
    };
    // A placement pushed: the matrix before it and the placements' scale before it, and whether
    // it saved cairo's state (and began a new root).
    struct Frame {
        double scale;
        bool saved;
        cairo_matrix_t matrix{};
        cairo_matrix_t root{};
    };

    // Strokes of one paint are gathered into one path and stroked at once (a stroke costs
    // about as much for one short line as for thousands): opaque, unfilled shapes of the same
    // paint as the batch join it; anything else first strokes the batch. cairo keeps the path
    // in device space and starts every subpath's dashes afresh, so the batch draws what the
    // shapes would draw one by one, but where strokes of one paint overlap.
    static bool batchable(const Paint& p) { return p.stroke && !p.fill && p.opacity >= 1; }
    // Whether `p` under the placements' scale strokes as the batch does (widths and dashes
    // compared to a part in 10^12, which no pixel shows).
    bool joins_batch(const Paint& p) const {
        auto near = [](double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b)); };
        const Paint& b = batch_paint_;
        if (p.stroke_rgb != b.stroke_rgb || !near(p.width * scale_, b.width) || p.dash.size() != b.dash.size())
            return false;
        for (size_t i = 0; i < p.dash.size(); ++i)
            if (!near(p.dash[i] * scale_, b.dash[i])) return false;
        return true;
    }
    void begin_shape(const Paint& p) {
        if (batch_ > 0 && !(batchable(p) && joins_batch(p))) flush();
        if (batchable(p) && batch_ == 0) {
            batch_paint_ = p;
            batch_paint_.width *= scale_;
            for (double& d : batch_paint_.dash) d *= scale_;
        }
        cairo_new_sub_path(cr_);
    }
    void end_shape(bool closed, const Paint& p) {
        if (closed) cairo_close_path(cr_);
        if (batchable(p)) {
            if (++batch_ >= max_batch_) flush();
            return;
        }
        if (p.fill) {
            rgb(p.fill_rgb, p.opacity);
            if (p.stroke) cairo_fill_preserve(cr_);
            else cairo_fill(cr_);
        }
        if (p.stroke) stroke(p);
        cairo_new_path(cr_);
    }
    // A stroke of at most a pixel and a half in a PNG gets square caps and mitred joins: round
    // ones cost a polygon of their own at every end and corner and differ from square ones
    // by a tenth of a pixel's coverage there. Wider strokes, and PDF, keep them round.
    void stroke(const Paint& p) {
        rgb(p.stroke_rgb, p.opacity);
        double dx = p.width, dy = 0;
        cairo_user_to_device_distance(cr_, &dx, &dy);
        bool thin = !pdf_ && std::hypot(dx, dy) <= 1.5;
        if (thin != thin_) {
            thin_ = thin;
            cairo_set_line_cap(cr_, thin ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr_, thin ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
        }
        cairo_matrix_t m;
        cairo_get_matrix(cr_, &m);
        double k = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
        double sx = std::hypot(m.xx, m.yx), sy = std::hypot(m.xy, m.yy);
        if (pdf_ && std::isfinite(k) && k > 0 && k != 1 && sx <= 1e9 * sy && sy <= 1e9 * sx) {
            // A PDF stroke is stroked under its matrix's shape at unit scale, with the width and
            // dashes scaled instead (the same stroke: cairo keeps the path in device space):
            // under a matrix of extreme scale (a drawing that spans 10^15 units on a page of 48
            // points) cairo's PDF writer took gigabytes and minutes at the end of the page. A
            // matrix that stretches a billion times more one way than the other keeps its own
            // scale: at unit scale it would be as extreme the other way, which fails likewise.
            cairo_matrix_t unit;
            cairo_matrix_init(&unit, m.xx / k, m.yx / k, m.xy / k, m.yy / k, 0, 0);
            cairo_set_matrix(cr_, &unit);
            set_width_and_dash(p.width * k, p.dash, k);
            cairo_stroke(cr_);
            cairo_set_matrix(cr_, &m);
            return;
        }
        set_width_and_dash(p.width, p.dash, 1);
        cairo_stroke(cr_);
    }
    void set_width_and_dash(double width, const std::vector<double>& dash, double k) {
        if (width != width_) cairo_set_line_width(cr_, width_ = width);
        std::vector<double> d = dash;
        for (double& v : d) v *= k;
        if (d != dash_) {
            dash_ = std::move(d);
            cairo_set_dash(cr_, dash_.empty() ? nullptr : dash_.data(), static_cast<int>(dash_.size()), 0);
        }
    }
    // What cairo's state holds, so that it is set only when it changes (a new source is a new
    // pattern each time). cairo_restore brings back what was set before the matching save.
    uint32_t held_rgb_ = 0;
    double held_alpha_ = -1;
    double width_ = 2; // cairo's default
    std::vector<double> dash_;
    bool thin_ = false;
    std::vector<std::tuple<uint32_t, double, double, std::vector<double>, bool>> saved_;
    void flush() {
        if (batch_ > 0) {
            cairo_matrix_t here;
            cairo_get_matrix(cr_, &here);
            cairo_set_matrix(cr_, &root_);
            stroke(batch_paint_);
            cairo_set_matrix(cr_, &here);
            batch_ = 0;
        }
        for (const Text& t : texts_) draw_text(t);
        texts_.clear();
    }
    void draw_text(const Text& t) {
        save();
        cairo_set_matrix(cr_, &t.m);
        cairo_translate(cr_, t.x, t.y);
        cairo_rotate(cr_, -t.degrees * M_PI / 180.0);
        cairo_set_font_size(cr_, t.size);
        rgb(t.rgb, t.opacity);
        cairo_move_to(cr_, 0, 0);
        bool plain = std::all_of(t.s.begin(), t.s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (plain) {
            cairo_show_text(cr_, t.s.c_str());
        } else {
            // Runs of characters of one font, each drawn on where the one before ended.
            std::string run, family, next_family;
            for (size_t i = 0; i < t.s.size();) {
                size_t at = i;
                next_family = fallback().family(next_char(t.s, i));
                if (next_family != family && !run.empty()) {
                    show_run(run, family);
                    run.clear();
                }
                family = next_family;
                run.append(t.s, at, i - at);
            }
            if (!run.empty()) show_run(run, family);
        }
        restore();
    }

    void show_run(const std::string& run, const std::string& family) {
        cairo_select_font_face(cr_, family.empty() ? FONT : family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_show_text(cr_, run.c_str());
    }

    void rgb(uint32_t c, double a) {
        if (c == held_rgb_ && a == held_alpha_) return;
        held_rgb_ = c;
        held_alpha_ = a;
        cairo_set_source_rgba(cr_, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                              (c & 0xFF) / 255.0, a);
    }
    void save() {
        cairo_save(cr_);
        saved_.emplace_back(held_rgb_, held_alpha_, width_, dash_, thin_);
    }
    void restore() {
        cairo_restore(cr_);
        if (saved_.empty()) return;
        std::tie(held_rgb_, held_alpha_, width_, dash_, thin_) = saved_.back();
        saved_.pop_back();
    }
    std::string path_;
    bool pdf_;
    int max_batch_; // shapes a path gathers at most
    std::string& error_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    // cairo's scan conversion of one path grows faster than its edges: past a few hundred
    // shapes a batch costs more than the strokes it saves.
    static constexpr int MAX_BATCH = 256;
    int batch_ = 0; // shapes in the path not yet stroked
    Paint batch_paint_; // in the root's units
    // The matrix batches are stroked under (the page's, or that of the last placement that
    // saved the state), and how much the placements since scale lengths relative to it.
    cairo_matrix_t root_{};
    double scale_ = 1;
    std::vector<Frame> frames_;
    std::vector<Text> texts_; // texts drawn after the batch
};

// cairo and fontconfig keep fonts and caches for the life of the process; they are given back
// at its end, so that a leak checker sees only leaks of our own.
void release_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

// Registered once, by the first use of cairo (a picture drawn, or a text measured for an SVG).
void release_caches_at_exit() {
    static const bool registered = std::atexit(release_caches) == 0;
    (void)registered;
}

} // namespace

bool text_ink(const std::string& utf8, double& left, double& top, double& right, double& bottom) {
    constexpr double SIZE = 1000; // measured large, so that hinting does not round the box
    release_caches_at_exit();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, fo);
    cairo_select_font_face(cr, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, SIZE);
    cairo_text_extents_t e{};
    cairo_text_extents(cr, utf8.c_str(), &e);
    cairo_font_options_destroy(fo);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    if (!(e.width > 0 && e.height > 0)) return false;
    left = e.x_bearing / SIZE;
    top = e.y_bearing / SIZE;
    right = (e.x_bearing + e.width) / SIZE;
    bottom = (e.y_bearing + e.height) / SIZE;
    return true;
}

std::unique_ptr<Painter> make_cairo_painter(const std::string& path, bool pdf, std::string& error,
                                            bool one_by_one) {
    release_caches_at_exit();
    return std::make_unique<CairoPainter>(path, pdf, error, one_by_one);
}

} // namespace dfr
