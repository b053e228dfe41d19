// fuzz/render_fuzz.cpp -- libFuzzer target: a drawing of either format drawn as dfrender draws
// it, as SVG, PNG and PDF on a small page, hidden records included.
//
// What must hold for every input that opens:
// - each picture is written; the SVG is well-formed XML, the PNG a picture no larger than the
//   page asked for, the PDF a complete PDF file.
#include <cairo.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <string>

#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"
#include "render/render.h"

namespace {

constexpr int kPage = 48;

bool starts_with(const std::vector<uint8_t>& b, const char* s) {
    size_t n = std::strlen(s);
    return b.size() >= n && std::memcmp(b.data(), s, n) == 0;
}

void check_svg(dfr::Drawing& d, const dfr::RenderOptions& o) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    dffuzz::require(out != nullptr, "open_memstream");
    dfr::render_svg(d, o, out);
    std::fclose(out);
    xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(length), "picture.svg", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      XML_PARSE_HUGE);
    dffuzz::require(doc != nullptr, "the SVG is not well-formed XML");
    xmlNodePtr root = xmlDocGetRootElement(doc);
    dffuzz::require(root != nullptr && xmlStrcmp(root->name, BAD_CAST "svg") == 0,
                    "the SVG's root is no svg element");
    xmlFreeDoc(doc);
    std::free(text);
}

void check_png(dfr::Drawing& d, const dfr::RenderOptions& o, const std::string& path) {
    std::string error;
    dffuzz::require(dfr::render(d, o, path, error), "the PNG was not written: " + error);
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    dffuzz::require(cairo_surface_status(s) == CAIRO_STATUS_SUCCESS, "the PNG does not read back");
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    cairo_surface_destroy(s);
    dffuzz::require(w >= 1 && h >= 1 && w <= o.size && h <= o.size,
                    "the PNG is " + std::to_string(w) + "x" + std::to_string(h) +
                        ", not within the page asked for");
}

void check_pdf(dfr::Drawing& d, const dfr::RenderOptions& o, const std::string& path) {
    std::string error;
    dffuzz::require(dfr::render(d, o, path, error), "the PDF was not written: " + error);
    std::vector<uint8_t> bytes;
    dffuzz::require(dffuzz::read_file(path, bytes), "the PDF cannot be read");
    dffuzz::require(starts_with(bytes, "%PDF-"), "the PDF does not start as one");
    std::string tail(bytes.end() - std::min<size_t>(bytes.size(), 32), bytes.end());
    dffuzz::require(tail.find("%%EOF") != std::string::npos, "the PDF is not complete");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), dfr::set_report_sink([](const char*, const char*) {}), true);
    (void)once;
    static dffuzz::MemFile input;
    dffuzz::ScratchDir out; // a folder of each input's own: nothing stays when the run ends
    input.set(data, size);
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(input.path(), error);
    if (!d) return 0;
    dfr::RenderOptions o;
    o.hidden = true;
    o.size = kPage;
    check_svg(*d, o);
    check_png(*d, o, out.file("picture.png"));
    check_pdf(*d, o, out.file("picture.pdf"));
    // The page of "$limits", as dfrender --limits draws it.
    o.use_limits = true;
    o.hidden = false;
    check_svg(*d, o);
    return 0;
}
