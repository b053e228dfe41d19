// python/tests/make_test_drawing.cpp -- writes the drawings the Python tests and the benchmark
// read, from the test support's builders:
//
//   make_test_drawing sample OUT         the sample floor plan (V1.0 legacy)
//   make_test_drawing shapes OUT         one record of every kind (V1.0 legacy)
//   make_test_drawing large RECORDS OUT  a legacy drawing of about RECORDS records
//   make_test_drawing broken-link OUT    layer "L": a line, then a link outside the file in
//                                        place of its second record (walk stops at record 1)
//   make_test_drawing missing-symbol OUT layer "L": a line, an instance of the absent "NOPE",
//                                        a circle; symbol "S"
//   make_test_drawing current-cut OUT    a current-format drawing whose layer "L" holds a line
//                                        and then a link outside the file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tests/support/damaged_drawings.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/shapes_drawing.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// The layer's second record turned into a link to an offset past the end of the file.
std::vector<uint8_t> broken_link() {
    return link_from_middle([](uint32_t) { return 0x00ffffffu; });
}

// A current-format layer: a line, then a link outside the file.
std::vector<uint8_t> current_cut() {
    return current_layer([](DfImage& img, int32_t at) { img.put_link(at, 0x00ffffff); });
}

int usage() {
    std::fprintf(stderr, "usage: make_test_drawing sample|shapes|broken-link|missing-symbol|"
                         "current-cut OUT\n       make_test_drawing large RECORDS OUT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string kind = argv[1];
    try {
        if (kind == "large") {
            if (argc != 4) return usage();
            write_bytes(argv[3], golden_large_drawing(std::strtoull(argv[2], nullptr, 10), 1));
            return 0;
        }
        if (argc != 3) return usage();
        std::vector<uint8_t> bytes;
        if (kind == "sample") bytes = build_sample_plan();
        else if (kind == "shapes") bytes = build_shapes_drawing();
        else if (kind == "broken-link") bytes = broken_link();
        else if (kind == "missing-symbol") bytes = small_layer_drawing(linstance(5, 5, 0, "NOPE")).build();
        else if (kind == "current-cut") bytes = current_cut();
        else return usage();
        write_bytes(argv[2], bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_test_drawing: %s\n", e.what());
        return 1;
    }
    return 0;
}
