// tests/catalog/make_catalog_archive.cpp -- writes the catalog tests' archive (see
// catalog_archive.h) and a manifest of what each drawing holds:
// make_catalog_archive ROOT COUNT MANIFEST.json
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/catalog/catalog_archive.h"

// Writes the archive first and the manifest from the list that call returns, so an exception while
// writing the archive leaves any existing manifest untouched. Exits with 2 for a wrong argument
// count, 1 for an exception.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_catalog_archive ROOT COUNT MANIFEST.json\n");
        return 2;
    }
    try {
        std::vector<dft::ArchiveDrawing> drawings =
            dft::write_catalog_archive(argv[1], std::atoi(argv[2]));
        nlohmann::json list = nlohmann::json::array();
        // Each inner pair starts with a string, so nlohmann::json builds an object here, not an
        // array of arrays.
        for (const dft::ArchiveDrawing& d : drawings)
            list.push_back({{"path", d.path},
                            {"folder", d.folder},
                            {"title", d.title},
                            {"layers", d.layers},
                            {"symbols", d.symbols},
                            {"texts", d.texts},
                            {"damaged", d.damaged}});
        // With the default strict handler, dump would throw on text that is not valid UTF-8;
        // replace writes U+FFFD instead.
        std::ofstream(argv[3]) << list.dump(1, ' ', false, nlohmann::json::error_handler_t::replace)
                               << "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_catalog_archive: %s\n", e.what());
        return 1;
    }
    return 0;
}
