// tests/support/make_golden.cpp -- writes the digest file of the golden corpus: make_golden
// OUT_PATH. Every case is converted with the converter as built, in a folder of its own; then all
// of them again, at least a second later, under another file name in a deeper folder, and the two
// outputs must agree byte for byte (a conversion depends on neither the time, the temporary name
// nor the folder). A case that fails, reports anything or changes its input stops the program
// before anything is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/golden_corpus.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// The reason `c` is no golden output for `input`, or an empty text.
std::string fault_of(const GoldenConversion& c, const std::vector<uint8_t>& input) {
    if (!c.completed) return "the conversion failed";
    if (!c.reports.empty()) return "the conversion reported \"" + c.reports.front() + "\"";
    if (c.kept != input) return "the .dro file is not the input";
    if (c.converted.empty()) return "no converted drawing";
    return "";
}

void print_summary(const GoldenStats& s, uint64_t in_bytes, uint64_t out_bytes, uint64_t largest) {
    std::printf("%d cases (%llu V0.3, %llu V1.0): %llu legacy bytes converted into %llu bytes "
                "(largest output %llu)\n",
                kGoldenCaseCount, static_cast<unsigned long long>(s.v03),
                static_cast<unsigned long long>(s.v10), static_cast<unsigned long long>(in_bytes),
                static_cast<unsigned long long>(out_bytes),
                static_cast<unsigned long long>(largest));
    std::printf("records %llu; by kind:", static_cast<unsigned long long>(s.records));
    for (size_t k = 0; k < s.kinds.size(); ++k)
        if (s.kinds[k] != 0)
            std::printf(" %zu:%llu", k, static_cast<unsigned long long>(s.kinds[k]));
    std::printf("\n");
    auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("hidden %llu, flagged %llu, outside the valid area %llu, block breaks %llu\n",
                u(s.hidden), u(s.flagged), u(s.outside), u(s.breaks));
    std::printf("segments: %llu layers, %llu symbols (%llu group), %llu system besides "
                "\"attributes\", %llu drawn as runs, %llu empty\n",
                u(s.layers), u(s.symbols), u(s.group_symbols), u(s.system_segments),
                u(s.polyline_segments), u(s.empty_segments));
    std::printf("instances: %llu inside symbols, %llu rotated\n", u(s.nested_instances),
                u(s.rotated_instances));
}

int run(const std::string& out_path) {
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<GoldenEntry> entries;
    std::vector<std::vector<uint8_t>> outputs;
    GoldenStats stats;
    uint64_t in_bytes = 0, out_bytes = 0, largest = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < kGoldenCaseCount; ++n) {
        std::vector<uint8_t> input = golden_case(n, &stats);
        GoldenConversion c = golden_convert(input, "case");
        if (std::string fault = fault_of(c, input); !fault.empty()) {
            std::fprintf(stderr, "make_golden: case %d: %s\n", n, fault.c_str());
            return 1;
        }
        entries.push_back(GoldenEntry{n, c.converted.size(), sha256_hex(c.converted), input.size(),
                                      sha256_hex(input)});
        in_bytes += input.size();
        out_bytes += c.converted.size();
        largest = std::max<uint64_t>(largest, c.converted.size());
        inputs.push_back(std::move(input));
        outputs.push_back(std::move(c.converted));
    }
    // The second round starts at least a second after the first one did.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1100));
    {
        TempDir deeper; // the second round's folders lie inside this one
        for (int n = 0; n < kGoldenCaseCount; ++n) {
            const size_t i = static_cast<size_t>(n);
            GoldenConversion c =
                golden_convert(inputs[i], "second-round-drawing-" + std::to_string(n));
            std::string fault = fault_of(c, inputs[i]);
            if (fault.empty() && c.converted != outputs[i])
                fault = "converted again elsewhere, later and under another name, it differs";
            if (!fault.empty()) {
                std::fprintf(stderr, "make_golden: case %d: %s\n", n, fault.c_str());
                return 1;
            }
        }
    }
    std::ofstream out(out_path, std::ios::trunc);
    out << "# Digests of the conversions of the golden corpus (tests/support/golden_corpus.cpp),\n"
           "# made by make_golden; tests/convert/golden_test.cpp converts every case again.\n"
           "# case, size and SHA-256 of the converted drawing, size and SHA-256 of the .dro\n"
           "# (the generated legacy drawing itself)\n";
    for (const GoldenEntry& e : entries)
        out << golden_line(e) << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_golden: cannot write %s\n", out_path.c_str());
        return 1;
    }
    print_summary(stats, in_bytes, out_bytes, largest);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_golden OUT_PATH\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_golden: %s\n", e.what());
        return 1;
    }
}
