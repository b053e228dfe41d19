// tests/render/pictures.h -- reading pictures back in the renderer's tests: PNG through cairo,
// SVG through libxml2 (with the picture's namespaces for XPath), where drawing coordinates land
// in a picture, and colour classes of pixels.
#ifndef DF_TESTS_RENDER_PICTURES_H
#define DF_TESTS_RENDER_PICTURES_H

#include <cairo.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace dft {

// Walks the PATH directories in order and takes the first that holds the file, as a shell would.
// When none does, the /usr/bin path comes back unchecked, so a missing program only shows when it
// is run.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (file_exists(dir + "/" + name)) return dir + "/" + name;
    return "/usr/bin/" + name;
}

// Channels run from 0 to 255; Png::at gives -1 in all three for a point outside the picture.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline bool red(Rgb c) { return c.r > 140 && c.g < 100 && c.b < 100; }
inline bool green(Rgb c) { return c.g > 90 && c.r < 80 && c.b < 80; }
inline bool dark(Rgb c) { return c.r < 90 && c.g < 90 && c.b < 90; }
inline bool white(Rgb c) { return c.r > 245 && c.g > 245 && c.b > 245; }
// Nearly equal channels, at any depth below the limit on r that keeps white out: (120, 125, 118)
// passes, and so does black, which is also dark.
inline bool grey(Rgb c) {
    return c.r < 200 && std::abs(c.r - c.g) < 16 && std::abs(c.g - c.b) < 16 && std::abs(c.r - c.b) < 16;
}

// A PNG read back through cairo.
class Png {
  public:
    // On a missing or broken file cairo still returns a surface, one in an error state, so ok()
    // can be asked and the destructor needs no null check.
    explicit Png(const std::string& path) : s_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s_); }
    bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s_); }
    int height() const { return cairo_image_surface_get_height(s_); }
    Rgb at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
        // Rows are a stride apart, which may be more than 4 * width bytes.
        const uint8_t* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
        uint32_t px;
        // Cairo keeps a pixel as one 32-bit word in native byte order, so the shifts below hold on
        // either endianness.
        std::memcpy(&px, row + 4 * x, 4);
        int a = (px >> 24) & 0xFF;
        // A fully transparent pixel reads as white paper, which also avoids dividing by zero; an
        // opaque one keeps its values (200 * 255 / 255 + 0 = 200).
        auto un = [a](int v) { return a == 0 ? 255 : v * 255 / a + (255 - a); };
        return {un((px >> 16) & 0xFF), un((px >> 8) & 0xFF), un(px & 0xFF)};
    }

  private:
    cairo_surface_t* s_;
};

// An SVG document parsed by libxml2, with the namespaces of the picture registered for XPath.
class Svg {
  public:
    explicit Svg(const std::string& path)
        : doc_(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR)) {
        if (doc_) {
            ctx_ = xmlXPathNewContext(doc_);
            // XPath 1.0 has no default namespace: a bare "svg" would match nothing, so expressions
            // must write "s:svg".
            xmlXPathRegisterNs(ctx_, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
            xmlXPathRegisterNs(ctx_, BAD_CAST "ink", BAD_CAST "http://www.inkscape.org/namespaces/inkscape");
        }
    }
    ~Svg() {
        // The context points into the document, so it goes first.
        if (ctx_) xmlXPathFreeContext(ctx_);
        if (doc_) xmlFreeDoc(doc_);
    }
    bool ok() const { return doc_ != nullptr; }
    // The values of an attribute over the nodes an XPath expression selects.
    std::vector<std::string> values(const char* xpath, const char* attr, const char* ns = nullptr) {
        std::vector<std::string> out;
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath, ctx_);
        if (r == nullptr) return out;
        // nodesetval can be null when nothing matched or the result is no node set.
        for (int i = 0; r->nodesetval && i < r->nodesetval->nodeNr; ++i) {
            xmlChar* v = ns ? xmlGetNsProp(r->nodesetval->nodeTab[i], BAD_CAST attr, BAD_CAST ns)
                            : xmlGetProp(r->nodesetval->nodeTab[i], BAD_CAST attr);
            // A node without the attribute adds "", so results stay aligned with the nodes; the
            // string copies the text before it is freed.
            out.push_back(v ? reinterpret_cast<char*>(v) : "");
            xmlFree(v);
        }
        xmlXPathFreeObject(r);
        return out;
    }

  private:
    xmlDocPtr doc_;
    xmlXPathContextPtr ctx_ = nullptr;
};

// Must stay the same URI as the one registered for "ink", since attributes are looked up by URI
// and not by prefix.
inline const char* kInkscape = "http://www.inkscape.org/namespaces/inkscape";
inline const char* kPicture = "urn:dfdraw:picture";

// Where drawing coordinates land in a picture of the SVG's page.
struct Frame {
    double left = 0, top = 0, w = 1, h = 1, width = 1;
    bool read(Svg& svg) {
        std::vector<std::string> vb = svg.values("/s:svg", "viewBox"), wd = svg.values("/s:svg", "width");
        std::vector<std::string> ox = svg.values("/s:svg", "origin-x", kPicture);
        std::vector<std::string> oy = svg.values("/s:svg", "origin-y", kPicture);
        if (vb.empty() || wd.empty() || ox.empty() || oy.empty()) return false;
        std::stringstream s(vb[0]);
        s >> left >> top >> w >> h;
        // Moves the viewBox corner into drawing coordinates: a viewBox left of 0 with origin-x
        // -200 gives left = -200.
        left += std::stod(ox[0]);
        top += std::stod(oy[0]);
        // stod stops at the first character that is no number, so a unit after the width is
        // ignored.
        width = std::stod(wd[0]);
        return true;
    }
    // With left = -10, w = 420 and width = 840, x = 200 lands on pixel 210 * 840 / 420 = 420.
    int px(double x) const { return static_cast<int>((x - left) * width / w); }
    // Uses the horizontal scale too, so it relies on the picture being scaled equally both ways.
    int py(double y) const { return static_cast<int>((y - top) * width / w); }
};

inline bool blue(Rgb c) { return c.b > 140 && c.r < 100 && c.g < 150; }

} // namespace dft

#endif
