// The golden check of conversion outputs: every case of the golden corpus is converted again and
// its output compared, by size and SHA-256, with tests/golden/conversion_digests.txt, which holds
// what the converter made of it when the file was written. Any difference is a changed output
// byte. The cases run in a dozen ranges, each its own test, so that ctest spreads them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/golden_corpus.h"
#include "tests/support/sha256.h"

namespace {

using namespace dft;

constexpr int kRanges = 12;

const char kRemake[] =
    "If the change of the output is deliberate, remake the digest file from the repository's top "
    "folder: cmake --build build --target make_golden && build/tests/make_golden "
    "tests/golden/conversion_digests.txt (and say so in the commit). Otherwise the converter has "
    "a fault.";

const std::map<int, GoldenEntry>& golden() {
    static const std::map<int, GoldenEntry> entries = [] {
        std::map<int, GoldenEntry> m;
        for (GoldenEntry& e :
             read_golden_file(DF_SOURCE_DIR "/tests/golden/conversion_digests.txt"))
            m.emplace(e.number, std::move(e));
        return m;
    }();
    return entries;
}

int first_of(int range) {
    return range * kGoldenCaseCount / kRanges;
}

// What is wrong with case `n`, or an empty text.
std::string check_case(int n) {
    const std::string at = "case " + std::to_string(n) + ": ";
    auto it = golden().find(n);
    if (it == golden().end()) return at + "no line in the digest file";
    const GoldenEntry& want = it->second;
    const std::vector<uint8_t> input = golden_case(n);
    if (input.size() != want.input_size || sha256_hex(input) != want.input_digest)
        return at + "the generator makes another legacy drawing than the digests were made from "
                    "(remake the file only with the converter unchanged)";
    // The file name differs from case to case; no output may depend on it.
    GoldenConversion c = golden_convert(input, std::string(1 + n % 9, 'd') + std::to_string(n));
    if (!c.completed) return at + "the conversion failed";
    if (!c.reports.empty()) return at + "the conversion reported \"" + c.reports.front() + "\"";
    if (c.kept != input) return at + "the .dro file is not the input";
    const std::string digest = sha256_hex(c.converted);
    if (c.converted.size() == want.size && digest == want.digest) return "";
    std::ostringstream s;
    s << at << "converted into " << c.converted.size() << " bytes with SHA-256 " << digest
      << ", the digest file says " << want.size << " bytes with " << want.digest;
    return s.str();
}

class GoldenRange : public ::testing::TestWithParam<int> {};

TEST_P(GoldenRange, ConversionsMatchTheDigestFile) {
    std::string differences;
    for (int n = first_of(GetParam()); n < first_of(GetParam() + 1); ++n)
        if (std::string d = check_case(n); !d.empty()) differences += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences << kRemake;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenRange, ::testing::Range(0, kRanges),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(first_of(info.param)) + "To" +
                                    std::to_string(first_of(info.param + 1) - 1);
                         });

TEST(GoldenFile, HoldsEveryCaseOnceAndNothingElse) {
    std::vector<GoldenEntry> entries =
        read_golden_file(DF_SOURCE_DIR "/tests/golden/conversion_digests.txt");
    ASSERT_EQ(entries.size(), static_cast<size_t>(kGoldenCaseCount));
    for (int n = 0; n < kGoldenCaseCount; ++n)
        EXPECT_EQ(entries[static_cast<size_t>(n)].number, n);
}

} // namespace
