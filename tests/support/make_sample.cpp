// tests/support/make_sample.cpp -- writes the sample drawing: make_sample OUT_PATH
#include <cstdio>
#include <exception>

#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"
#include "tests/support/sample_plan.h"

// Builds the plan in memory and writes its bytes to the one path given. The exit status is 2 for a
// wrong argument count, 1 after an exception, else 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUT_PATH\n");
        return 2;
    }
    try {
        dft::write_bytes(argv[1], dft::build_sample_plan());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
