// tools/dfrender.cpp -- draws a drawing of either format as SVG, PNG or PDF, or a legacy
// drawing beside (or over) its conversion. See man/dfrender.1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "render/render.h"
#include "tools/dfrender_dxf.h"

int main(int argc, char** argv) {
    CLI::App app{"Draws a drawing (legacy 2-D or current format) as SVG, PNG or PDF."};
    app.name("dfrender");
    std::string drawing, out, compare;
    bool overlay = false;
    dfr::RenderOptions o;
    app.set_version_flag("-V,--version", std::string("dfrender ") + DF_VERSION_TEXT);
    app.add_option("DRAWING", drawing, "the drawing to draw (DXF: or a folder)")->required();
    app.add_option("-o,--output", out, "the picture: .svg, .png, .pdf or .dxf");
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
    std::string scale;
    app.add_option("--paper", o.paper,
                   "PDF: the paper, A4, A3, A2, A1, A0, letter, tabloid or ARCH-D (turned to fit)");
    app.add_option("--scale", scale, "PDF: the scale 1:N in the drawing's units ($units)");
    app.add_option("--encoding", o.encoding,
                   "the code page of texts that are not UTF-8 (an iconv name; Windows-1252)");
    // DXF for CAD programs (tools/dfrender_dxf.h).
    std::string format, dxf_version = "R2000";
    DfrenderDxfRun dxf;
    bool no_hidden = false;
    app.add_option("-f,--format", format, "svg, png, pdf or dxf (DXF for CAD programs)")
        ->check(CLI::IsMember({"svg", "png", "pdf", "dxf"}));
    app.add_flag("--no-hidden", no_hidden, "DXF: leave hidden records out");
    app.add_option("--dxf-version", dxf_version, "DXF: R2000 (the default) or R12");
    app.add_flag("-v,--verbose", dxf.verbose, "DXF: what was written and left out");
    app.add_flag("--json", dxf.json,
                 "DXF: that report as JSON, a line a drawing; with --overlay: the counts as one "
                 "JSON line on standard output");
    app.add_flag("-r,--recursive", dxf.recursive, "DXF: a folder's subfolders too");
    app.add_option("-j,--jobs", dxf.jobs, "DXF: drawings of a folder at a time")
        ->check(CLI::Range(1, 256));
    bool json = false;
    try {
        app.parse(argc, argv);
        if (overlay && compare.empty()) throw CLI::ValidationError("--overlay needs --compare");
        if (dfrender_wants_dxf(format, out)) {
            if (!dfr::dxf_version_of(dxf_version, dxf.options.version))
                throw CLI::ValidationError("--dxf-version must be R2000 or R12");
            if (!compare.empty()) throw CLI::ValidationError("DXF output takes no --compare");
            dxf.options.hidden = !no_hidden;
            return dfrender_dxf(drawing, out, dxf);
        }
        if (out.empty()) throw CLI::RequiredError("--output");
        json = dxf.json;
        if (json && !overlay) throw CLI::ValidationError("--json needs --overlay (or DXF output)");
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
    if (!dfr::output_kind_of(out, kind) || (!format.empty() && out.substr(out.rfind('.') + 1) != format)) {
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
