// tests/catalog/catalog_archive.h -- an archive of generated drawings for the catalog's tests:
// floor plans of many buildings in three folders, with symbols, turned instances, texts, a
// damaged drawing, a text that is not UTF-8 and a drawing whose names and texts are markup.
//
//   a/BUILDING/NAME.drw   one drawing in three: converted by the tests, then found converted
//   b/BUILDING/NAME.drw   one in three: converted once
//   c/BUILDING/NAME.drw   one in three: left legacy
//
// Drawing 0 (a/damaged/broken.drw) has a link record that points at itself: reading it stops
// there, and a conversion fails. Drawing 1 (c/odd/cafe.drw) holds the Latin-1 text "Caf\xE9 12"
// (not UTF-8), shown as "Café 12". Drawing 2 (c/odd/MARKUP.drw, see kMarkupFile) has markup in
// its title, layer and symbol names, texts and file name. Every other drawing is a plan: layer
// WALLS (walls, and doors placed turned by 0, 90, 180 or 270 degrees), layer ROOMS (three room
// names and a label), and every fourth a layer FURNITURE of desks; its title is "BUILDING YEAR
// floor N".
#ifndef DF_TESTS_CATALOG_CATALOG_ARCHIVE_H
#define DF_TESTS_CATALOG_CATALOG_ARCHIVE_H

#include <string>
#include <vector>

namespace dft {

struct ArchiveDrawing {
    std::string path;   // from the archive's root, "b/school-1994/plan-0004.drw"
    std::string folder; // "a", "b" or "c"
    std::string title;  // the "$name" as written (bytes)
    std::vector<std::string> layers;
    std::vector<std::string> symbols;
    std::vector<std::string> texts; // the texts of its layers, as written (bytes)
    bool damaged = false;
    bool legacy_v03 = false;
};

// The markup drawing's file name and the texts that would run as script if a page took them in
// as markup.
inline constexpr const char* kMarkupFile = "c/odd/x<i>y&amp;'z\".drw";
inline constexpr const char* kMarkupTitle = "<script>alert('title')</script>";
inline constexpr const char* kMarkupText = "<img src=x onerror=alert('text')>";
inline constexpr const char* kMarkupLayer = "</svg><script>alert('layer')</script>";
inline constexpr const char* kMarkupSymbol = "\"><b onmouseover=alert(1)>S";

// Writes `count` drawings (at least 3) under `root` and returns what each holds.
std::vector<ArchiveDrawing> write_catalog_archive(const std::string& root, int count);

} // namespace dft

#endif
