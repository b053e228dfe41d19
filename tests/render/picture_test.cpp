// Tests of what a draftsman reads off the pictures: arcs, circles and rounded corners drawn as
// true curves through the points of the old 6-degree polylines; texts shown by the one text
// rule, their glyphs compared by pixels with the font drawn directly; a frame that follows the
// ink; a PDF page at 1:50 measured with a ruler (pdftoppm's pixels); the difference view with a
// record moved on purpose; and the same SVG in librsvg and in headless Chromium.
#include <cairo.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "convert/convert.h"
#include "dfdraw/df.h"
#include "render/render.h"
#include "tests/render/pictures.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

constexpr double PI = 3.14159265358979323846;
constexpr int kTextHeight = 22, kColor = 24, kLineWeight = 26, kTextAngle = 35;

class Pictures : public ::testing::Test {
  protected:
    std::unique_ptr<dfr::Drawing> open(const std::string& path) {
        std::string error;
        auto d = dfr::Drawing::open(path, error);
        EXPECT_NE(d, nullptr) << error;
        return d;
    }
    void render(const std::string& drawing, const dfr::RenderOptions& o, const std::string& out) {
        auto d = open(drawing);
        ASSERT_TRUE(d);
        std::string error;
        ASSERT_TRUE(dfr::render(*d, o, out, error)) << error;
    }
    std::string rasterise(const std::string& svg) {
        std::string png = svg + ".png";
        ProgramResult r = run_program(find_program("rsvg-convert"), {svg, "-o", png}, tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return png;
    }
    // pdftoppm's picture of the first page at `dpi`.
    std::string pdf_pixels(const std::string& pdf, int dpi) {
        std::string base = pdf + "-" + std::to_string(dpi);
        ProgramResult r = run_program(find_program("pdftoppm"),
                                      {"-r", std::to_string(dpi), "-png", "-singlefile", pdf, base}, tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return base + ".png";
    }
    // The drawing drawn as SVG (rasterised by librsvg), PNG and PDF (at 72 dpi, a pixel a
    // point), each handed to `check` with the frame the SVG gives.
    void in_every_kind(const std::string& drawing, dfr::RenderOptions o,
                       const std::function<void(const Png&, const Frame&)>& check) {
        render(drawing, o, tmp.file("k.svg"));
        Svg doc(tmp.file("k.svg"));
        Frame f;
        ASSERT_TRUE(f.read(doc));
        {
            SCOPED_TRACE("svg");
            check(Png(rasterise(tmp.file("k.svg"))), f);
        }
        {
            SCOPED_TRACE("png");
            render(drawing, o, tmp.file("k.png"));
            check(Png(tmp.file("k.png")), f);
        }
        {
            SCOPED_TRACE("pdf");
            render(drawing, o, tmp.file("k.pdf"));
            check(Png(pdf_pixels(tmp.file("k.pdf"), 72)), f);
        }
    }

    TempDir tmp;
};

// Whether any pixel within `r` pixels of (x, y) is darker than white.
bool inked_near(const Png& png, int x, int y, int r = 1) {
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (!white(png.at(x + dx, y + dy))) return true;
    return false;
}

// The point at `deg` degrees on a circle about (cx, cy), in the drawing's sense (0 toward +x,
// 90 toward -y, up the page).
std::pair<double, double> on_circle(double cx, double cy, double r, double deg) {
    return {cx + r * std::cos(deg * PI / 180), cy - r * std::sin(deg * PI / 180)};
}

// The polylines the pictures used to draw: `span` degrees in pieces of at most 6.
std::vector<double> polyline_angles(double a0, double span) {
    int n = std::max(2, static_cast<int>(std::ceil(span / 6.0)));
    std::vector<double> out;
    for (int i = 0; i <= n; ++i) out.push_back(a0 + span * i / n);
    return out;
}

// A circle, an arc turning from 30 to 200 degrees and a rounded box pass through every point of
// their old polylines in every kind of picture, the arc on the side its angles say. A long flat
// arc (radius 30000, 0 to 10 degrees, the old polyline in two pieces) shows that the curve is
// true: the arc's own point between two polyline points is inked, the chord's is not.
TEST_F(Pictures, CurvesAreTrueCurvesThroughThePolylinePoints) {
    LegacyBuilder b;
    b.add(b.segment("C", 3), {lattr16(kColor, 0), lcircle(200, 200, 150), larc(600, 200, 150, 30, 200),
                              lbox(7, 850, 50, 1250, 350)});
    write_bytes(tmp.file("c.drw"), b.build());
    dfr::RenderOptions o;
    o.size = 1000;
    o.title = false;
    in_every_kind(tmp.file("c.drw"), o, [](const Png& png, const Frame& f) {
        for (double a : polyline_angles(0, 360)) {
            auto [x, y] = on_circle(200, 200, 150, a);
            EXPECT_TRUE(inked_near(png, f.px(x), f.py(y))) << "circle at " << a;
        }
        for (double a : polyline_angles(30, 170)) {
            auto [x, y] = on_circle(600, 200, 150, a);
            EXPECT_TRUE(inked_near(png, f.px(x), f.py(y))) << "arc at " << a;
        }
        for (double a : {0.0, 300.0, 270.0, 240.0}) {
            auto [x, y] = on_circle(600, 200, 150, a);
            EXPECT_FALSE(inked_near(png, f.px(x), f.py(y), 2)) << "no arc at " << a;
        }
        // The rounded box's corners: quarter circles of a fifth of its shorter side.
        double k = 300 / 5.0;
        struct Corner {
            double cx, cy, a0;
        };
        for (Corner c : {Corner{1250 - k, 50 + k, 0}, Corner{850 + k, 50 + k, 90},
                         Corner{850 + k, 350 - k, 180}, Corner{1250 - k, 350 - k, 270}})
            for (double a : polyline_angles(c.a0, 90)) {
                auto [x, y] = on_circle(c.cx, c.cy, k, a);
                EXPECT_TRUE(inked_near(png, f.px(x), f.py(y))) << "corner at " << a;
            }
        EXPECT_TRUE(white(png.at(f.px(1250), f.py(50)))) << "the box's corner is rounded off";
    });

    LegacyBuilder flat;
    flat.add(flat.segment("A", 3), {lattr16(kColor, 0), larc(0, 30000, 30000, 0, 10)});
    write_bytes(tmp.file("a.drw"), flat.build());
    o.size = 1200;
    in_every_kind(tmp.file("a.drw"), o, [](const Png& png, const Frame& f) {
        for (double a : polyline_angles(0, 10)) {
            auto [x, y] = on_circle(0, 30000, 30000, a);
            EXPECT_TRUE(inked_near(png, f.px(x), f.py(y))) << "arc at " << a;
        }
        auto [x, y] = on_circle(0, 30000, 30000, 2.5);
        EXPECT_TRUE(inked_near(png, f.px(x), f.py(y))) << "the true arc between polyline points";
        auto [x0, y0] = on_circle(0, 30000, 30000, 0);
        auto [x1, y1] = on_circle(0, 30000, 30000, 5);
        EXPECT_FALSE(inked_near(png, f.px((x0 + x1) / 2), f.py((y0 + y1) / 2), 2)) << "the chord";
    });

    // The SVG says so in its elements: a <circle>, arcs (A) in paths.
    Svg doc(tmp.file("k.svg"));
    render(tmp.file("c.drw"), o, tmp.file("c.svg"));
    Svg c(tmp.file("c.svg"));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.values("//s:circle", "r"), std::vector<std::string>{"150"});
    std::vector<std::string> paths = c.values("//s:path", "d");
    ASSERT_EQ(paths.size(), 2u);
    for (const std::string& d : paths) EXPECT_NE(d.find('A'), std::string::npos) << d;
}

// Draws `text` as the pictures should: DejaVu Sans, `size` pixels, standing on (x, y), turned
// by `degrees`, black on white, into a surface as large as `like`.
cairo_surface_t* reference(const Png& like, double x, double y, double degrees, double size,
                           const std::string& text, const char* font = "DejaVu Sans") {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, like.width(), like.height());
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -degrees * PI / 180);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

bool ink_at(cairo_surface_t* s, int x, int y) {
    const uint8_t* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t px;
    std::memcpy(&px, row + 4 * x, 4);
    return ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF) < 3 * 128;
}

// How much the ink of `png` and of `ref` differ inside the box: the inked pixels of either that
// have no ink of the other within a pixel, over the inked pixels of both (0 the same glyphs, 1
// nothing in common). The pixel of slack takes up hinting and rounding.
double ink_difference(const Png& png, cairo_surface_t* ref, int x0, int y0, int x1, int y1) {
    x0 = std::max(1, x0), y0 = std::max(1, y0);
    x1 = std::min(png.width() - 1, x1), y1 = std::min(png.height() - 1, y1);
    auto mine = [&](int x, int y) {
        Rgb c = png.at(x, y);
        return c.r + c.g + c.b < 3 * 128;
    };
    auto near = [&](const std::function<bool(int, int)>& ink, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (ink(x + dx, y + dy)) return true;
        return false;
    };
    auto theirs = [&](int x, int y) { return ink_at(ref, x, y); };
    int all = 0, alone = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (mine(x, y)) ++all, alone += !near(theirs, x, y);
            if (theirs(x, y)) ++all, alone += !near(mine, x, y);
        }
    return all == 0 ? 1 : static_cast<double>(alone) / all;
}

// "KÜCHEN" in UTF-8, "Ä" from the legacy byte C4 and a turned legacy text draw the glyphs the
// font has for them, in every kind of picture; what the pictures drew before ("KÃ" and a box
// for the UTF-8 bytes read one by one) is far from what they draw. A character the font lacks
// comes from another font.
TEST_F(Pictures, TextsDrawTheirGlyphs) {
    LegacyBuilder b;
    b.add(b.segment("T", 3), {lattr16(kColor, 0), lattr16(kTextHeight, 40), ltext(20, 100, "K\xC3\x9C" "CHEN"),
                              ltext(20, 200, "\xC4"), lattr16(kTextAngle, 90), ltext(420, 230, "\xC4RGER")});
    write_bytes(tmp.file("t.drw"), b.build());
    dfr::RenderOptions o;
    o.size = 600;
    o.title = false;
    in_every_kind(tmp.file("t.drw"), o, [](const Png& png, const Frame& f) {
        double px = f.width / f.w; // pixels per drawing unit
        struct Text {
            double x, y, deg;
            std::string shown, wrong;
            int x0, y0, x1, y1; // the box compared, drawing units
        };
        // The wrong ones: the UTF-8 bytes read one by one (and a box for 9C), and U+FFFD.
        for (const Text& t : {Text{20, 100, 0, "K\xC3\x9C" "CHEN", "K\xC3\x83\xE2\x96\xAF" "CHEN", 10, 40, 400, 115},
                              Text{20, 200, 0, "\xC3\x84", "\xEF\xBF\xBD", 10, 140, 70, 215},
                              Text{420, 230, 90, "\xC3\x84RGER", "\xEF\xBF\xBDRGER", 380, 40, 440, 240}}) {
            SCOPED_TRACE(t.shown);
            cairo_surface_t* good = reference(png, f.px(t.x), f.py(t.y), t.deg, 40 * px, t.shown);
            cairo_surface_t* bad = reference(png, f.px(t.x), f.py(t.y), t.deg, 40 * px, t.wrong);
            double near = ink_difference(png, good, f.px(t.x0), f.py(t.y0), f.px(t.x1), f.py(t.y1));
            double far = ink_difference(png, bad, f.px(t.x0), f.py(t.y0), f.px(t.x1), f.py(t.y1));
            EXPECT_LT(near, 0.1);
            EXPECT_GT(far, 0.15);
            cairo_surface_destroy(good);
            cairo_surface_destroy(bad);
        }
    });

    // A character DejaVu Sans lacks (U+1D400, mathematical bold A) is drawn in the font
    // fontconfig finds for it, not as the box of a missing glyph.
    ProgramResult fc = run_program(find_program("fc-list"), {":charset=1d400", "family"}, tmp.path());
    if (fc.out.find("DejaVu Math TeX Gyre") == std::string::npos)
        GTEST_SKIP() << "no DejaVu Math TeX Gyre (fonts-dejavu-extra) to fall back to";
    LegacyBuilder m;
    m.add(m.segment("M", 3), {lattr16(kColor, 0), lattr16(kTextHeight, 80), ltext(20, 100, "\xF0\x9D\x90\x80")});
    write_bytes(tmp.file("m.drw"), m.build());
    o.use_limits = false;
    render(tmp.file("m.drw"), o, tmp.file("m.svg"));
    Svg doc(tmp.file("m.svg"));
    Frame f;
    ASSERT_TRUE(f.read(doc));
    for (const char* out : {"m.png", "m.pdf"}) {
        SCOPED_TRACE(out);
        render(tmp.file("m.drw"), o, tmp.file(out));
        Png png(std::string(out) == "m.png" ? tmp.file(out) : pdf_pixels(tmp.file(out), 72));
        double px = f.width / f.w;
        cairo_surface_t* good = reference(png, f.px(20), f.py(100), 0, 80 * px, "\xF0\x9D\x90\x80", "DejaVu Math TeX Gyre");
        cairo_surface_t* box = reference(png, f.px(20), f.py(100), 0, 80 * px, "\xF0\x9D\x90\x80");
        EXPECT_LT(ink_difference(png, good, 0, 0, png.width(), png.height()), 0.1);
        EXPECT_GT(ink_difference(png, box, 0, 0, png.width(), png.height()), 0.15);
        cairo_surface_destroy(good);
        cairo_surface_destroy(box);
    }
}

// The converted sample was framed by its stored text boxes, 24 units a character, with an
// empty band on the right; framed by the ink, the margins on all four sides are the same.
TEST_F(Pictures, TheFrameFollowsTheInk) {
    ::mkdir(tmp.file("w").c_str(), 0700);
    write_bytes(tmp.file("w/plan.drw"), build_sample_plan());
    ASSERT_EQ(DF_ConvertRun(tmp.file("w/plan.drw").c_str()), 1);
    for (const char* name : {"w/plan.drw", "w/plan.dro"}) {
        SCOPED_TRACE(name);
        dfr::RenderOptions o;
        o.size = 800;
        render(tmp.file(name), o, tmp.file("f.png"));
        Png png(tmp.file("f.png"));
        ASSERT_TRUE(png.ok());
        int left = png.width(), right = -1, top = png.height(), bottom = -1;
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                if (!white(png.at(x, y))) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0);
        int margin = left;
        EXPECT_GT(margin, 5);
        EXPECT_NEAR(png.width() - 1 - right, margin, 3);
        EXPECT_NEAR(top, margin, 3);
        EXPECT_NEAR(png.height() - 1 - bottom, margin, 3);
    }
}

// A metric drawing at 1:50: a line of 5000 units (5 m) is 100 mm long on the page, 500 pixels
// at 127 dpi, on a page sized to the drawing and on A4 (landscape for a wide drawing); the title
// line names the drawing, the file, the scale and the date.
TEST_F(Pictures, APdfAtScaleMeasuresRight) {
    LegacyBuilder b;
    b.property("$name", "Ruler").property("$units", "metric");
    b.add(b.segment("R", 3), {lattr16(kColor, 0), lline(0, 0, 5000, 0), lline(0, 0, 0, 2000)});
    write_bytes(tmp.file("r.drw"), b.build());
    struct Case {
        const char* paper;
        int page_w, page_h; // points; 0 where the page fits the drawing
    };
    for (const Case& c : {Case{"", 0, 0}, Case{"A4", 842, 595}, Case{"a3", 1191, 842}}) {
        SCOPED_TRACE(c.paper);
        dfr::RenderOptions o;
        o.scale = 50;
        o.paper = c.paper;
        o.date = "2026-05-04";
        render(tmp.file("r.drw"), o, tmp.file("r.pdf"));
        Png page(pdf_pixels(tmp.file("r.pdf"), 72));
        if (c.page_w) {
            EXPECT_EQ(page.width(), c.page_w);
            EXPECT_EQ(page.height(), c.page_h);
        }
        Png fine(pdf_pixels(tmp.file("r.pdf"), 127));
        ASSERT_TRUE(fine.ok());
        // The longest dark run in any row, and in any column.
        int row = 0, column = 0;
        for (int y = 0; y < fine.height(); ++y)
            for (int x = 0, run = 0; x < fine.width(); ++x) {
                run = dark(fine.at(x, y)) ? run + 1 : 0;
                row = std::max(row, run);
            }
        for (int x = 0; x < fine.width(); ++x)
            for (int y = 0, run = 0; y < fine.height(); ++y) {
                run = dark(fine.at(x, y)) ? run + 1 : 0;
                column = std::max(column, run);
            }
        EXPECT_NEAR(row, 500, 3) << "5 m at 1:50 is 100 mm";
        EXPECT_NEAR(column, 200, 3) << "2 m at 1:50 is 40 mm";
        ProgramResult t = run_program(find_program("pdftotext"), {"r.pdf", "-"}, tmp.path());
        ASSERT_EQ(t.status, 0) << t.err;
        for (const char* part : {"Ruler", "r.drw", "1:50", "2026-05-04"})
            EXPECT_NE(t.out.find(part), std::string::npos) << part << " in " << t.out;
    }
    // A scale the paper cannot hold is refused, and so is a paper for a PNG.
    auto d = open(tmp.file("r.drw"));
    std::string error;
    dfr::RenderOptions o;
    o.scale = 10;
    o.paper = "A4";
    EXPECT_FALSE(dfr::render(*d, o, tmp.file("x.pdf"), error));
    EXPECT_NE(error.find("more than A4 holds"), std::string::npos) << error;
    EXPECT_FALSE(file_exists(tmp.file("x.pdf")));
    o.scale = 0;
    EXPECT_FALSE(dfr::render(*d, o, tmp.file("x.png"), error));
    EXPECT_NE(error.find("for PDF pictures"), std::string::npos) << error;
}

// Two legacy drawings alike but for one line moved; the second converted. Compared with the
// first, exactly that line shows red where it was and blue where it went; all else is grey.
TEST_F(Pictures, TheDifferenceViewShowsAMovedRecordRedAndBlue) {
    auto drawing = [](int16_t y) {
        LegacyBuilder b;
        b.property("$units", "metric").property("$limits.left", "0").property("$limits.top", "0");
        b.property("$limits.right", "420").property("$limits.bottom", "320");
        b.add(b.segment("L", 3), {lattr16(kColor, 4), lline(10, 10, 400, 10), lline(400, 10, 400, 300),
                                  lline(400, 300, 10, 300), lline(10, 300, 10, 10), lcircle(300, 150, 30),
                                  lline(100, y, 200, y)});
        return b.build();
    };
    ::mkdir(tmp.file("a").c_str(), 0700);
    ::mkdir(tmp.file("b").c_str(), 0700);
    write_bytes(tmp.file("a/p.drw"), drawing(100));
    write_bytes(tmp.file("b/p.drw"), drawing(200));
    ASSERT_EQ(DF_ConvertRun(tmp.file("b/p.drw").c_str()), 1);
    auto legacy = open(tmp.file("a/p.drw"));
    auto converted = open(tmp.file("b/p.drw"));
    ASSERT_TRUE(legacy && converted);
    std::string error;
    dfr::RenderOptions o;
    dfr::OverlayCounts n;
    ASSERT_TRUE(dfr::render_compare(*legacy, *converted, true, o, tmp.file("o.svg"), error, nullptr, &n)) << error;
    EXPECT_EQ(n.both, 5);
    EXPECT_EQ(n.only_legacy, 1);
    EXPECT_EQ(n.only_converted, 1);
    Svg doc(tmp.file("o.svg"));
    Frame f;
    ASSERT_TRUE(f.read(doc));
    for (const std::string& png : {rasterise(tmp.file("o.svg")), std::string()}) {
        std::string path = png;
        if (path.empty()) {
            ASSERT_TRUE(dfr::render_compare(*legacy, *converted, true, o, tmp.file("o.png"), error)) << error;
            path = tmp.file("o.png");
        }
        SCOPED_TRACE(path);
        Png p(path);
        EXPECT_TRUE(red(p.at(f.px(150), f.py(100)))) << p.at(f.px(150), f.py(100));
        EXPECT_TRUE(blue(p.at(f.px(150), f.py(200)))) << p.at(f.px(150), f.py(200));
        for (auto [x, y] : {std::pair{200, 10}, {400, 150}, {200, 300}, {10, 150}, {270, 150}})
            EXPECT_TRUE(grey(p.at(f.px(x), f.py(y)))) << x << ", " << y << ": " << p.at(f.px(x), f.py(y));
        // Nothing else is red or blue, above the legend.
        int coloured = 0;
        for (int y = 0; y < f.py(310); ++y)
            for (int x = 0; x < p.width(); ++x) {
                Rgb c = p.at(x, y);
                bool moved = (std::abs(y - f.py(100)) < 6 || std::abs(y - f.py(200)) < 6) &&
                             x > f.px(95) && x < f.px(205);
                coloured += !moved && (red(c) || blue(c));
            }
        EXPECT_EQ(coloured, 0);
    }
}

class PicturesCli : public Pictures {
  protected:
    void SetUp() override {
        ::mkdir(tmp.file("w").c_str(), 0700);
        write_bytes(tmp.file("w/plan.drw"), build_sample_plan());
        ASSERT_EQ(DF_ConvertRun(tmp.file("w/plan.drw").c_str()), 1);
    }
    ProgramResult dfrender(const std::vector<std::string>& args) {
        return run_program(DF_RENDER_PROGRAM, args, tmp.path());
    }
};

// The sample converts correctly, so its difference view has no red and no blue ink; given the
// other way round the drawings are swapped with a note and give the same view; two drawings of
// one format are refused.
TEST_F(PicturesCli, TheSampleOverlayIsAllGreyWhicheverWayRound) {
    for (auto [first, second] : {std::pair{"w/plan.dro", "w/plan.drw"}, {"w/plan.drw", "w/plan.dro"}}) {
        SCOPED_TRACE(first);
        ProgramResult r = dfrender({first, "--compare", second, "--overlay", "--json", "-o", "o.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_GT(j["in_both"].get<int>(), 300);
        EXPECT_EQ(j["only_legacy"], 0);
        EXPECT_EQ(j["only_converted"], 0);
        if (std::string(first) == "w/plan.drw")
            EXPECT_NE(r.err.find("the legacy drawing is w/plan.dro, given second"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        Png png(tmp.file("o.png"));
        ASSERT_TRUE(png.ok());
        int coloured = 0, inked = 0;
        for (int y = 0; y < png.height() - 40; ++y)
            for (int x = 0; x < png.width(); ++x) {
                Rgb c = png.at(x, y);
                coloured += red(c) || blue(c);
                inked += grey(c);
            }
        EXPECT_EQ(coloured, 0);
        EXPECT_GT(inked, 5000);
    }
    ProgramResult r = dfrender({"w/plan.dro", "--compare", "w/plan.dro", "-o", "x.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("are both legacy drawings"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(tmp.file("x.png")));
    // Options that do not fit the picture are usage errors.
    r = dfrender({"w/plan.drw", "--paper", "A4", "-o", "x.png"});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--paper and --scale are for PDF pictures"), std::string::npos) << r.err;
    r = dfrender({"w/plan.drw", "--scale", "1:zero", "-o", "x.pdf"});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("is no scale 1:N"), std::string::npos) << r.err;
    r = dfrender({"w/plan.drw", "--paper", "B5", "-o", "x.pdf"});
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("--paper: unknown paper B5 (A4, "), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(tmp.file("x.pdf")));
    r = dfrender({"w/plan.drw", "--scale", "1:100", "--paper", "A3", "-o", "x.pdf"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The SVG of the shapes drawing (curves, texts, symbols, fills, dashes) looks the same in
// librsvg and in headless Chromium: at most 2 % of the pixels differ.
TEST_F(PicturesCli, SvgLooksTheSameInChromium) {
    std::string chromium = find_program("chromium");
    if (!file_exists(chromium)) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    write_bytes(tmp.file("shapes.drw"), build_shapes_drawing());
    ProgramResult r = dfrender({"shapes.drw", "--size", "600", "-o", "s.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    Svg doc(tmp.file("s.svg"));
    std::vector<std::string> w = doc.values("/s:svg", "width"), h = doc.values("/s:svg", "height");
    ASSERT_FALSE(w.empty() || h.empty());
    int width = static_cast<int>(std::lround(std::stod(w[0]))), height = static_cast<int>(std::lround(std::stod(h[0])));
    Png rsvg(rasterise(tmp.file("s.svg")));
    ASSERT_TRUE(rsvg.ok());
    ProgramResult c = run_program(find_program("timeout"),
                                  {"120", chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                   "--user-data-dir=" + tmp.file("profile"), "--screenshot=" + tmp.file("chrome.png"),
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   "file://" + tmp.file("s.svg")},
                                  tmp.path());
    if (!file_exists(tmp.file("chrome.png")))
        GTEST_SKIP() << "headless chromium did not start here (status " << c.status << "): " << c.err.substr(0, 400);
    Png chrome(tmp.file("chrome.png"));
    ASSERT_TRUE(chrome.ok());
    ASSERT_EQ(chrome.width(), rsvg.width());
    int differ = 0, total = 0, inked = 0;
    for (int y = 0; y < std::min(chrome.height(), rsvg.height()); ++y)
        for (int x = 0; x < rsvg.width(); ++x, ++total) {
            Rgb a = rsvg.at(x, y), b = chrome.at(x, y);
            differ += std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) > 64;
            inked += !white(a);
        }
    EXPECT_GT(inked, total / 100) << "the picture is not blank";
    EXPECT_LE(differ, total / 50) << differ << " of " << total << " pixels differ";
}

} // namespace

namespace {

// A current-format drawing of many small symbols placed near each other: turned, mirrored,
// scaled alike, stretched (which draws under its own saved state), in colours of their own and
// their layer's, with dashes and texts between them.
std::string write_placements(const std::string& dir) {
    std::string temp = dir + "/p.tmp", path = dir + "/p.drw";
    if (!DF_Create(temp.c_str(), "P")) return {};
    DF_File* f = DF_Open(temp.c_str(), "rw");
    DF_CreateSegment(f, "S", DF_KIND_SYMBOL);
    DF_Segment* sym = DF_FindSegment(f, "S", DF_KIND_SYMBOL);
    DF_WriteLine(sym, -30, -30, 30, 30, 0);
    DF_WriteLine(sym, -30, 30, 30, -10, 0);
    DF_WriteCircle(sym, 0, 0, 20);
    DF_CreateSegment(f, "L", DF_KIND_LAYER);
    DF_Segment* seg = DF_FindSegment(f, "L", DF_KIND_LAYER);
    for (int n = 0; n < 600; ++n) {
        int32_t x = (n * 37) % 2000, y = (n * 91) % 1500;
        if (n % 60 == 0) DF_SetColor(seg, static_cast<int32_t>((n * 2654435761u) & 0xFFFFFF));
        if (n % 5 == 4) {
            float sx = n % 15 == 4 ? 2.5f : 1.0f, sy = n % 20 == 9 ? -sx : n % 35 == 14 ? 0.5f : sx;
            DF_WriteInstance(seg, x, y, (n * 29) % 360, sx, sy, "S");
        } else if (n % 7 == 3) {
            DF_WriteText(seg, x, y, 0, "ROOM");
        } else {
            DF_WriteLine(seg, x, y, x + 60, y + 35, 0);
        }
    }
    bool ok = DF_Save(f, path.c_str());
    std::remove(temp.c_str());
    return ok ? path : std::string();
}

// How many pixels of two pictures differ by more than `levels` in a channel, and how many
// either inks.
struct PixelDiff {
    int64_t differ = 0, inked = 0;
    bool same_size = false;
};
PixelDiff pixel_diff(const Png& a, const Png& b, int levels) {
    PixelDiff d;
    d.same_size = a.width() == b.width() && a.height() == b.height();
    if (!d.same_size) return d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            Rgb p = a.at(x, y), q = b.at(x, y);
            d.inked += !white(p) || !white(q);
            d.differ += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) > levels;
        }
    return d;
}

// PNG and PDF draw the same pixels whether shapes of one paint are gathered into one stroke
// (also across placements) or every shape is stroked alone under its own placement: only
// where strokes of one paint cross may a pixel differ, and then hardly (in pdftoppm's pictures
// of the PDF a little more).
TEST_F(Pictures, GatheredStrokesDrawWhatShapesOneByOneDraw) {
    write_bytes(tmp.file("shapes.drw"), build_shapes_drawing());
    write_bytes(tmp.file("plan.drw"), build_sample_plan());
    std::string placements = write_placements(tmp.path());
    ASSERT_FALSE(placements.empty());
    struct Case {
        std::string drawing;
        int size;
    };
    for (const Case& c : {Case{tmp.file("shapes.drw"), 600}, Case{tmp.file("plan.drw"), 1200},
                          Case{placements, 900}, Case{placements, 300}}) {
        for (const char* kind : {"png", "pdf"}) {
            SCOPED_TRACE(c.drawing + " at " + std::to_string(c.size) + " as " + kind);
            dfr::RenderOptions o;
            o.size = c.size;
            o.hidden = true;
            std::string gathered = tmp.file(std::string("g.") + kind), alone = tmp.file(std::string("a.") + kind);
            render(c.drawing, o, gathered);
            o.one_by_one = true;
            render(c.drawing, o, alone);
            bool pdf = std::string(kind) == "pdf";
            Png a(pdf ? pdf_pixels(gathered, 72) : gathered), b(pdf ? pdf_pixels(alone, 72) : alone);
            ASSERT_TRUE(a.ok() && b.ok());
            PixelDiff d = pixel_diff(a, b, 32);
            ASSERT_TRUE(d.same_size);
            EXPECT_GT(d.inked, 1000) << "the picture is not blank";
            // pdftoppm smooths a path of many pieces a little differently from the pieces alone.
            EXPECT_LE(d.differ, d.inked / (pdf ? 50 : 200)) << d.differ << " of " << d.inked << " inked pixels differ";
            EXPECT_LE(pixel_diff(a, b, 96).differ, d.inked / 1000);
        }
    }
}

} // namespace
