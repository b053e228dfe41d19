// Tests of the renderer with a real SVG renderer: rsvg-convert turns the SVG into PNG, and the
// pixels where a known line, circle, filled box, text and instance must be are looked at, as
// is the blank where a hidden record lies; cairo's PNG must agree. The SVG is parsed as XML and
// its layer groups and symbol references checked. Then the comparisons of a drawing with its
// conversion, and drawings that must still give a finite picture.
#include "render/render.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "convert/convert.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"
#include "tests/render/pictures.h"

namespace {

using namespace dft;

// Reports of damaged drawings are expected; while one of these lives they go nowhere (the
// reading layer puts its own sink back after every collecting walk, so a MessageLog would not
// hold).
struct QuietReports {
    QuietReports() { dfr::set_report_sink([](const char*, const char*) {}); }
    ~QuietReports() { dfr::set_report_sink({}); }
};


// A picture of the shapes drawing (legacy coordinates moved by `shift`) checked where each
// record must show.
void expect_shapes(const Png& png, const Frame& f, dfr::Pt shift, bool hidden_faded = false) {
    auto at = [&](double x, double y) { return png.at(f.px(x + shift.x), f.py(y + shift.y)); };
    EXPECT_TRUE(red(at(100, 30))) << "the line: " << at(100, 30);
    EXPECT_TRUE(red(at(140, 120))) << "the circle: " << at(140, 120);
    EXPECT_TRUE(white(at(100, 120))) << "inside the circle: " << at(100, 120);
    EXPECT_TRUE(green(at(270, 100))) << "the filled box: " << at(270, 100);
    int inked = 0;
    for (int y = 232; y <= 260; ++y)
        for (int x = 40; x <= 150; ++x) inked += dark(at(x, y));
    EXPECT_GT(inked, 40) << "the text";
    int below = 0;
    for (int x = 40; x <= 150; ++x) below += !white(at(x, 266));
    EXPECT_EQ(below, 0) << "the text stands on its insertion point";
    EXPECT_TRUE(dark(at(310, 200))) << "the instance's first line: " << at(310, 200);
    EXPECT_TRUE(dark(at(300, 212))) << "the instance's second line: " << at(300, 212);
    EXPECT_TRUE(white(at(312, 212))) << "inside the L: " << at(312, 212);
    // MARK turned by 90 at (250, 250): its lines run up to (250, 230) and right to (270, 250).
    EXPECT_TRUE(dark(at(250, 238))) << "turned instance: " << at(250, 238);
    EXPECT_TRUE(dark(at(262, 250))) << "turned instance: " << at(262, 250);
    EXPECT_TRUE(white(at(250, 262))) << "where the unturned instance would be: " << at(250, 262);
    Rgb h = at(100, 200);
    if (hidden_faded)
        EXPECT_TRUE(h.r > 120 && h.r < 235 && !white(h)) << "the hidden line, faded: " << h;
    else
        EXPECT_TRUE(white(h)) << "the hidden line is left out: " << h;
}

class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        write_bytes(tmp.file("shapes.drw"), build_shapes_drawing());
        legacy_path = tmp.file("shapes.drw");
    }
    std::unique_ptr<dfr::Drawing> open(const std::string& path) {
        std::string error;
        auto d = dfr::Drawing::open(path, error);
        EXPECT_NE(d, nullptr) << error;
        return d;
    }
    // Converts the shapes drawing; afterwards legacy_path names the ".dro" and the result is
    // the conversion's path.
    std::string convert() {
        ::mkdir(tmp.file("work").c_str(), 0700);
        std::string path = tmp.file("work/shapes.drw");
        write_bytes(path, build_shapes_drawing());
        EXPECT_EQ(DF_ConvertRun(path.c_str()), 1);
        legacy_path = tmp.file("work/shapes.dro");
        return path;
    }
    void render(const std::string& drawing, const dfr::RenderOptions& o, const std::string& out,
                std::vector<std::string>* warnings = nullptr) {
        auto d = open(drawing);
        ASSERT_TRUE(d);
        std::string error;
        ASSERT_TRUE(dfr::render(*d, o, out, error, warnings)) << error;
    }
    // rsvg-convert's picture of an SVG.
    std::string rasterise(const std::string& svg) {
        std::string png = svg + ".png";
        ProgramResult r = run_program(find_program("rsvg-convert"), {svg, "-o", png}, tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return png;
    }
    static dfr::RenderOptions limits() {
        dfr::RenderOptions o;
        o.use_limits = true;
        o.size = 900;
        return o;
    }

    TempDir tmp;
    std::string legacy_path;
};

TEST_F(Render, SvgShowsEveryRecordWhereItBelongs) {
    std::string converted = convert();
    std::unique_ptr<dfr::Drawing> c = open(converted);
    ASSERT_TRUE(c);
    dfr::Pt shift = dfr::conversion_offset(*c);
    for (const auto& [drawing, moved] : {std::pair{legacy_path, dfr::Pt{}}, std::pair{converted, shift}}) {
        SCOPED_TRACE(drawing);
        std::string svg = tmp.file("out.svg");
        render(drawing, limits(), svg);
        Svg doc(svg);
        ASSERT_TRUE(doc.ok());
        Frame f;
        ASSERT_TRUE(f.read(doc));
        Png png(rasterise(svg));
        ASSERT_TRUE(png.ok());
        expect_shapes(png, f, moved);
    }
}

TEST_F(Render, HiddenRecordsAreDrawnFadedOnRequest) {
    dfr::RenderOptions o = limits();
    o.hidden = true;
    render(legacy_path, o, tmp.file("h.svg"));
    Svg doc(tmp.file("h.svg"));
    Frame f;
    ASSERT_TRUE(f.read(doc));
    Png png(rasterise(tmp.file("h.svg")));
    expect_shapes(png, f, {}, true);
}

TEST_F(Render, PngAndPdfThroughCairoHaveTheSameGeometry) {
    render(legacy_path, limits(), tmp.file("c.svg"));
    Svg doc(tmp.file("c.svg"));
    Frame f;
    ASSERT_TRUE(f.read(doc));
    render(legacy_path, limits(), tmp.file("c.png"));
    Png png(tmp.file("c.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), static_cast<int>(std::lround(f.width)));
    expect_shapes(png, f, {});

    // The PDF's page is as many points as the PNG has pixels; pdftoppm at 72 dpi draws it
    // pixel for point.
    render(legacy_path, limits(), tmp.file("c.pdf"));
    std::vector<uint8_t> pdf = read_bytes(tmp.file("c.pdf"));
    ASSERT_GT(pdf.size(), 1000u);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
    ProgramResult r = run_program(find_program("pdftoppm"),
                                  {"-r", "72", "-png", "-singlefile", "c.pdf", "c-pdf"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Png page(tmp.file("c-pdf.png"));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.width(), png.width());
    expect_shapes(page, f, {});
}

TEST_F(Render, LayersAreGroupsNamedAfterTheirSegments) {
    render(legacy_path, limits(), tmp.file("l.svg"));
    Svg doc(tmp.file("l.svg"));
    ASSERT_TRUE(doc.ok());
    const char* layers = "/s:svg/s:g[@ink:groupmode='layer']";
    EXPECT_EQ(doc.values(layers, "id"), (std::vector<std::string>{"SHAPES", "EXTRA"}));
    EXPECT_EQ(doc.values(layers, "label", kInkscape), (std::vector<std::string>{"SHAPES", "EXTRA"}));
    // Symbols are defined once and placed by reference; every reference is defined.
    std::vector<std::string> symbols = doc.values("//s:symbol", "id");
    EXPECT_EQ(symbols, std::vector<std::string>{"symbol-MARK"});
    std::vector<std::string> uses = doc.values("//s:use", "href");
    EXPECT_EQ(uses.size(), 2u);
    for (const std::string& u : uses) EXPECT_EQ(u, "#symbol-MARK");
    Frame f;
    ASSERT_TRUE(f.read(doc));
    EXPECT_LE(f.left, 0);
    EXPECT_GE(f.left + f.w, 400);
    EXPECT_LT(f.w, 440);

    dfr::RenderOptions o = limits();
    o.layers = {"EXTRA"};
    render(legacy_path, o, tmp.file("e.svg"));
    Svg only(tmp.file("e.svg"));
    EXPECT_EQ(only.values(layers, "id"), std::vector<std::string>{"EXTRA"});
    Png png(rasterise(tmp.file("e.svg")));
    EXPECT_TRUE(white(png.at(f.px(100), f.py(30)))) << "SHAPES is left out";
    EXPECT_TRUE(dark(png.at(f.px(250), f.py(238)))) << "EXTRA's instance is drawn";
}

// Names that are no XML names still give valid ids; the label keeps the name as it is.
TEST_F(Render, AnyLayerNameGivesAValidDocument) {
    LegacyBuilder b;
    for (const char* name : {"2 <walls> & \"doors\"", "2 <walls> & \"doors\"", "\xe9t\x01"})
        b.add(b.segment(name, 3), lline(0, 0, 10, 10));
    b.add(b.segment("EMPTY", 3), ltext(0, 0, "\x01<&>\xff"));
    write_bytes(tmp.file("n.drw"), b.build());
    render(tmp.file("n.drw"), {}, tmp.file("n.svg"));
    Svg doc(tmp.file("n.svg"));
    ASSERT_TRUE(doc.ok());
    const char* layers = "/s:svg/s:g[@ink:groupmode='layer']";
    std::vector<std::string> ids = doc.values(layers, "id");
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(doc.values(layers, "label", kInkscape)[0], "2 <walls> & \"doors\"");
    // Not UTF-8, so read in Windows-1252; the control character shows as U+FFFD.
    EXPECT_EQ(doc.values(layers, "label", kInkscape)[2], "\xc3\xa9t\xef\xbf\xbd");
    rasterise(tmp.file("n.svg"));
}

// The conversion drops a line outside the valid area (left of the page): the difference view
// shows it red alone, while the lines both drawings hold, a hairline among them, show dark
// grey and not red; the legend lies below the drawing and counts each class.
TEST_F(Render, OverlayShowsWhatMovedOrWentMissing) {
    LegacyBuilder b;
    b.property("$limits.left", "0").property("$limits.top", "0");
    b.property("$limits.right", "400").property("$limits.bottom", "300");
    b.add(b.segment("L", 3), {lattr16(26, 4), lline(20, 30, 380, 30), lline(-200, 150, -20, 150),
                              lattr16(26, 0), lline(20, 250, 380, 250)});
    ::mkdir(tmp.file("w").c_str(), 0700);
    write_bytes(tmp.file("w/p.drw"), b.build());
    ASSERT_EQ(DF_ConvertRun(tmp.file("w/p.drw").c_str()), 1);
    auto legacy = open(tmp.file("w/p.dro"));
    auto converted = open(tmp.file("w/p.drw"));
    ASSERT_TRUE(legacy && converted);
    std::string error;
    dfr::RenderOptions o;
    dfr::OverlayCounts counts;
    ASSERT_TRUE(dfr::render_compare(*legacy, *converted, true, o, tmp.file("o.svg"), error, nullptr, &counts))
        << error;
    EXPECT_EQ(counts.both, 2);
    EXPECT_EQ(counts.only_legacy, 1);
    EXPECT_EQ(counts.only_converted, 0);
    Svg doc(tmp.file("o.svg"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.values("/s:svg/s:g[@ink:groupmode='layer']", "id"),
              (std::vector<std::string>{"legacy-L", "converted-L"}));
    Frame f;
    ASSERT_TRUE(f.read(doc));
    Png png(rasterise(tmp.file("o.svg")));
    for (int y : {30, 250}) {
        Rgb both = png.at(f.px(200), f.py(y));
        EXPECT_TRUE(grey(both)) << "ink in both is dark grey at y " << y << ": " << both;
    }
    Rgb lost = png.at(f.px(-100), f.py(150));
    EXPECT_TRUE(red(lost)) << "red alone where the conversion lost the line: " << lost;
    // The legend's texts stand below every piece of ink of the drawings.
    std::vector<std::string> ys = doc.values("/s:svg/s:text", "y"), sizes = doc.values("/s:svg/s:text", "font-size");
    ASSERT_EQ(ys.size(), 3u);
    for (size_t i = 0; i < ys.size(); ++i) EXPECT_GT(std::stod(ys[i]) - std::stod(sizes[i]) + f.top, 252) << ys[i];

    ASSERT_TRUE(dfr::render_compare(*legacy, *converted, false, o, tmp.file("s.svg"), error));
    Svg side(tmp.file("s.svg"));
    ASSERT_TRUE(side.ok());
    EXPECT_EQ(side.values("/s:svg/s:g[@ink:groupmode='layer']", "id"),
              (std::vector<std::string>{"legacy-L", "converted-L"}));
    rasterise(tmp.file("s.svg"));
}

// A symbol that places itself (and one that places it) gives a finite picture without them,
// and says so; the rest is drawn.
TEST_F(Render, SymbolsThatPlaceThemselvesAreLeftOut) {
    LegacyBuilder b;
    b.add(b.segment("A", 4), {lline(0, 0, 5, 5), linstance(1, 1, 0, "B")});
    b.add(b.segment("B", 4), {linstance(1, 1, 0, "A")});
    b.add(b.segment("C", 4), {linstance(1, 1, 0, "A"), lline(0, 0, 9, 0)});
    b.add(b.segment("D", 4), {lline(0, 0, 3, 3)});
    b.add(b.segment("L", 3), {linstance(10, 10, 0, "C"), linstance(20, 20, 0, "D"),
                              linstance(30, 30, 0, "NOPE"), lline(0, 0, 50, 50)});
    write_bytes(tmp.file("c.drw"), b.build());
    for (const char* out : {"c.svg", "c.png"}) {
        std::vector<std::string> warnings;
        render(tmp.file("c.drw"), {}, tmp.file(out), &warnings);
        EXPECT_EQ(warnings, (std::vector<std::string>{
                                "symbol \"C\" places itself or a symbol that does; its instances are left out",
                                "instance of the missing symbol \"NOPE\" left out"}))
            << out;
    }
    Svg doc(tmp.file("c.svg"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.values("//s:symbol", "id"), std::vector<std::string>{"symbol-D"});
}

// Damaged drawings of both formats, at random: the check and the picture finish, the picture
// is a well-formed SVG document, and the file stays as it was. Rerun one case with
// DF_MUTATION_SEED=<seed>.
TEST_F(Render, DamagedDrawingsGiveWellFormedPictures) {
    std::string converted = convert();
    std::vector<std::vector<uint8_t>> fixtures = {build_sample_plan(), build_shapes_drawing(),
                                                  read_bytes(converted)};
    std::vector<uint32_t> seeds;
    if (const char* one = std::getenv("DF_MUTATION_SEED")) seeds = {static_cast<uint32_t>(std::atol(one))};
    else for (uint32_t s = 1; s <= 150; ++s) seeds.push_back(s);
    QuietReports quiet;
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::vector<uint8_t> b = fixtures[seed % fixtures.size()];
        for (int e = 1 + static_cast<int>(rng() % 6); e > 0 && !b.empty(); --e) {
            size_t at = rng() % b.size();
            if (rng() % 2) b[at] = static_cast<uint8_t>(rng());
            else for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(rng() % (b.size() + 64) >> (8 * i));
        }
        write_bytes(tmp.file("m.drw"), b);
        std::string error;
        auto d = dfr::Drawing::open(tmp.file("m.drw"), error);
        if (!d) continue;
        d->check();
        dfr::RenderOptions o;
        o.hidden = true;
        ASSERT_TRUE(dfr::render(*d, o, tmp.file("m.svg"), error)) << error;
        d.reset();
        EXPECT_TRUE(Svg(tmp.file("m.svg")).ok());
        EXPECT_EQ(read_bytes(tmp.file("m.drw")), b);
    }
}

} // namespace
