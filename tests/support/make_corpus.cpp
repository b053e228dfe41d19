// tests/support/make_corpus.cpp -- writes an archive of small legacy drawings for the archive
// benchmark: make_corpus DIR COUNT. Drawing i is the sample plan when i is a multiple of 10, else
// case i of the golden corpus (modulo its size), at DIR/gNN/dI.drw with 100 drawings a folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/golden_corpus.h"
#include "tests/support/sample_plan.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus DIR COUNT\n");
        return 2;
    }
    try {
        const std::string root = argv[1];
        const int count = std::atoi(argv[2]);
        const std::vector<uint8_t> plan = dft::build_sample_plan();
        for (int i = 0; i < count; ++i) {
            std::string dir = root + "/g" + std::to_string(i / 100);
            std::filesystem::create_directories(dir);
            dft::write_bytes(dir + "/d" + std::to_string(i) + ".drw",
                             i % 10 == 0 ? plan : dft::golden_case(i % dft::kGoldenCaseCount));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
