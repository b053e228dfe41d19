// tools/dfrender.cpp -- draws a drawing of either format as SVG, PNG or PDF, or a legacy
// drawing beside (or over) its conversion. See man/dfrender.1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "render/render.h"

int main(int argc, char** argv) {
    CLI::App app{"Draws a drawing (legacy 2-D or current format) as SVG, PNG or PDF."};
    app.name("dfrender");
    std::string drawing, out, compare;
    bool overlay = false;
    dfr::RenderOptions o;
    app.set_version_flag("-V,--version", std::string("dfrender ") + DF_VERSION_TEXT);
    app.add_option("DRAWING", drawing, "the drawing to draw")->required();
    app.add_option("-o,--output", out, "the picture: a name ending in .svg, .png or .pdf")
        ->required();
    app.add_flag("--hidden", o.hidden, "draw hidden records, faded");
    app.add_flag("--limits", o.use_limits, "the page is the drawing's limits, not its extents");
    app.add_option("--layer", o.layers, "draw only this layer (may be given more than once)");
    app.add_option("--size", o.size, "output pixels (PNG) or points (PDF, SVG) of the longer side")
        ->check(CLI::Range(16, 10000));
    app.add_option("--compare", compare,
                   "the conversion of DRAWING: both drawn side by side in the same frame");
    app.add_flag("--overlay", overlay,
                 "with --compare: one difference view, ink in both grey, only legacy red, only "
                 "converted blue, with the counts of each");
    bool json = false;
    app.add_flag("--json", json, "with --overlay: the counts as one JSON line on standard output");
    std::string scale;
    app.add_option("--paper", o.paper,
                   "PDF: the paper, A4, A3, A2, A1, A0, letter, tabloid or ARCH-D (turned to fit)");
    app.add_option("--scale", scale, "PDF: the scale 1:N in the drawing's units ($units)");
    app.add_option("--encoding", o.encoding,
                   "the code page of texts that are not UTF-8 (an iconv name; Windows-1252)");
    try {
        app.parse(argc, argv);
        if (overlay && compare.empty()) throw CLI::ValidationError("--overlay needs --compare");
        if (json && !overlay) throw CLI::ValidationError("--json needs --overlay");
        if (!scale.empty()) {
            // "1:N" or "N"; N a positive number.
            std::string n = scale.rfind("1:", 0) == 0 ? scale.substr(2) : scale;
            char* end = nullptr;
            o.scale = std::strtod(n.c_str(), &end);
            if (n.empty() || *end != '\0' || !(o.scale > 0) || o.scale > 1e7)
                throw CLI::ValidationError("--scale: " + scale + " is no scale 1:N");
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "dfrender: %s\nRun with --help for more information.\n", e.what());
        return 1;
    }
    dfr::OutputKind kind;
    if (!dfr::output_kind_of(out, kind)) {
        std::fprintf(stderr, "dfrender: %s: the output's name must end in .svg, .png or .pdf\n",
                     out.c_str());
        return 1;
    }
    if ((!o.paper.empty() || o.scale > 0) && kind != dfr::OutputKind::Pdf) {
        std::fprintf(stderr, "dfrender: %s: --paper and --scale are for PDF pictures\n", out.c_str());
        return 1;
    }
    std::string error;
    dfr::TextEncoding encoding;
    if (!dfr::TextEncoding::named(o.encoding, encoding, error)) {
        std::fprintf(stderr, "dfrender: --encoding: %s\n", error.c_str());
        return 1;
    }

    std::string current = drawing;
    dfr::set_report_sink([&current](const char* title, const char* text) {
        std::fprintf(stderr, "%s: %s: %s\n", current.c_str(), title, text);
    });
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(drawing, error);
    if (!d) {
        std::fprintf(stderr, "dfrender: %s: %s\n", drawing.c_str(), error.c_str());
        return 1;
    }
    for (const dfr::Problem& p : d->load_problems())
        std::fprintf(stderr, "%s: %s\n", drawing.c_str(), p.text.c_str());
    std::vector<std::string> warnings;
    bool ok;
    if (compare.empty()) {
        ok = dfr::render(*d, o, out, error, &warnings);
    } else {
        current = compare;
        std::unique_ptr<dfr::Drawing> c = dfr::Drawing::open(compare, error);
        if (!c) {
            std::fprintf(stderr, "dfrender: %s: %s\n", compare.c_str(), error.c_str());
            return 1;
        }
        for (const dfr::Problem& p : c->load_problems())
            std::fprintf(stderr, "%s: %s\n", compare.c_str(), p.text.c_str());
        dfr::OverlayCounts counts;
        ok = dfr::render_compare(*d, *c, overlay, o, out, error, &warnings, &counts);
        if (ok && overlay && json)
            std::printf("{\"in_both\":%lld,\"only_legacy\":%lld,\"only_converted\":%lld}\n",
                        static_cast<long long>(counts.both), static_cast<long long>(counts.only_legacy),
                        static_cast<long long>(counts.only_converted));
        else if (ok && overlay)
            std::printf("%s: %lld in both, %lld only in the legacy drawing, %lld only in the "
                        "converted drawing\n",
                        out.c_str(), static_cast<long long>(counts.both),
                        static_cast<long long>(counts.only_legacy),
                        static_cast<long long>(counts.only_converted));
    }
    for (const std::string& w : warnings) std::fprintf(stderr, "dfrender: %s: %s\n", drawing.c_str(), w.c_str());
    if (!ok) {
        std::fprintf(stderr, "dfrender: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
