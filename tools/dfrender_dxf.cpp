// tools/dfrender_dxf.cpp -- dfrender's DXF output (see dfrender_dxf.h): where the file goes,
// the drawing opened and written through export/dxf.h, the report shown.
#include "tools/dfrender_dxf.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

bool dfrender_wants_dxf(const std::string& format, const std::string& out) {
    if (!format.empty()) return format == "dxf";
    if (out.size() < 4) return false;
    std::string ext = out.substr(out.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dxf";
}

namespace {

// The file to write: `out` itself, or the drawing's name with ".dxf" beside it or in the
// folder `out`.
std::string output_path(const std::string& drawing, const std::string& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (out == "-") return out;
    fs::path name = fs::path(drawing).filename().replace_extension(".dxf");
    if (out.empty()) return (fs::path(drawing).parent_path() / name).string();
    if (fs::is_directory(out, ec)) return (fs::path(out) / name).string();
    return out;
}

} // namespace

int dfrender_dxf(const std::string& drawing, const std::string& out,
                 const dfr::DxfOptions& options, bool verbose, bool json) {
    dfr::set_report_sink([&drawing](const char* title, const char* text) {
        std::fprintf(stderr, "%s: %s: %s\n", drawing.c_str(), title, text);
    });
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(drawing, error);
    if (!d) {
        std::fprintf(stderr, "dfrender: %s: %s\n", drawing.c_str(), error.c_str());
        return 1;
    }
    for (const dfr::Problem& p : d->load_problems())
        std::fprintf(stderr, "%s: %s\n", drawing.c_str(), p.text.c_str());
    const std::string path = output_path(drawing, out);
    dfr::DxfReport report;
    if (!dfr::export_dxf(*d, options, path, report, error)) {
        std::fprintf(stderr, "dfrender: %s: %s\n", drawing.c_str(), error.c_str());
        return 1;
    }
    if (verbose) {
        std::fprintf(stderr, "dfrender: %s -> %s\n", drawing.c_str(), path.c_str());
        std::fputs(dfr::report_text(report).c_str(), stderr);
    }
    if (json) {
        std::FILE* to = path == "-" ? stderr : stdout;
        std::fprintf(to, "%s\n", dfr::report_json(report, drawing, path).c_str());
    }
    return 0;
}
