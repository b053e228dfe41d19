// render/cairo.cpp -- the cairo painter: PNG through an image surface written at the end of the
// page, PDF through a PDF surface written as it goes. Symbols are drawn again at every
// placement, under the placement's transform.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdlib>

#include "render/painter.h"

namespace dfr {

namespace {

class CairoPainter final : public Painter {
  public:
    CairoPainter(std::string path, bool pdf, std::string& error)
        : path_(std::move(path)), pdf_(pdf), error_(error) {}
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
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
    }

    void end_page() override {
        if (cr_ == nullptr) return;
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
        cairo_new_path(cr_);
        cairo_move_to(cr_, pts[0].x, pts[0].y);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
        if (closed) cairo_close_path(cr_);
        if (p.fill) {
            rgb(p.fill_rgb, p.opacity);
            if (p.stroke) cairo_fill_preserve(cr_);
            else cairo_fill(cr_);
        }
        if (p.stroke) {
            rgb(p.stroke_rgb, p.opacity);
            cairo_set_line_width(cr_, p.width);
            cairo_set_dash(cr_, p.dash.empty() ? nullptr : p.dash.data(),
                           static_cast<int>(p.dash.size()), 0);
            cairo_stroke(cr_);
        }
        cairo_new_path(cr_);
    }

    void text(double x, double y, double degrees, double size, const std::string& s, uint32_t c,
              double opacity) override {
        if (cr_ == nullptr || s.empty() || !(size > 0) || !std::isfinite(size)) return;
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_rotate(cr_, -degrees * M_PI / 180.0);
        cairo_set_font_size(cr_, size);
        rgb(c, opacity);
        cairo_move_to(cr_, 0, 0);
        cairo_show_text(cr_, text_as_utf8(s).c_str());
        cairo_restore(cr_);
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
        if (cr_ == nullptr) return;
        cairo_save(cr_);
        cairo_matrix_t mat;
        cairo_matrix_init(&mat, m.a, m.b, m.c, m.d, m.e, m.f);
        cairo_transform(cr_, &mat);
    }
    void pop() override {
        if (cr_ == nullptr) return;
        cairo_restore(cr_);
    }

  private:
    void rgb(uint32_t c, double a) {
        cairo_set_source_rgba(cr_, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                              (c & 0xFF) / 255.0, a);
    }
    std::string path_;
    bool pdf_;
    std::string& error_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// cairo and fontconfig keep fonts and caches for the life of the process; they are given back
// at its end, so that a leak checker sees only leaks of our own.
void release_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace

std::unique_ptr<Painter> make_cairo_painter(const std::string& path, bool pdf, std::string& error) {
    static const bool registered = std::atexit(release_caches) == 0;
    (void)registered;
    return std::make_unique<CairoPainter>(path, pdf, error);
}

} // namespace dfr
