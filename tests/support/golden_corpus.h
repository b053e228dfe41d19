// tests/support/golden_corpus.h -- the golden corpus: numbered legacy drawings made by a seeded
// generator, the conversion of one drawing in a folder of its own, and the digest file that keeps
// what the converter made of every case (tests/golden/conversion_digests.txt).
//
// The generator depends on nothing but its own arithmetic (a splitmix64 sequence, no standard
// distributions), so a case has the same bytes on every machine and with every standard library.
// Changing it changes the inputs, and with them every digest: the golden file must then be made
// again (make_golden), which is only right while the converter is known to be unchanged.
//
// Every case converts completely and without a report. In particular no case holds an instance
// that the conversion or its save leaves out: an instance inside a symbol segment places only a
// symbol that stands earlier in the directory (the conversion makes segments in directory order,
// and an instance needs its symbol made first), and a symbol that is not a group symbol (name
// "GRP...") never places a group symbol (the save copies group symbols after all others).
// Instances in layers place any symbol.
#ifndef DF_TESTS_SUPPORT_GOLDEN_CORPUS_H
#define DF_TESTS_SUPPORT_GOLDEN_CORPUS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dft {

inline constexpr int kGoldenCaseCount = 300;

// What the generator put into drawings, for a summary of the corpus.
struct GoldenStats {
    std::array<uint64_t, 64> kinds{}; // records by kind (drawing properties count as kind 32)
    uint64_t v03 = 0, v10 = 0;        // drawings of either legacy version
    uint64_t hidden = 0;              // records with the hidden flag
    uint64_t flagged = 0;             // records with a flags byte other than 0
    uint64_t outside = 0;             // primitives with a coordinate outside the valid area
    uint64_t breaks = 0;              // break_block() calls
    uint64_t layers = 0, symbols = 0, group_symbols = 0;
    uint64_t system_segments = 0;   // system segments besides "attributes"
    uint64_t polyline_segments = 0; // segments named "POLY..." or of the polygon family
    uint64_t empty_segments = 0;    // segments without records
    uint64_t nested_instances = 0;  // instances inside symbol segments
    uint64_t rotated_instances = 0; // instances with an angle other than 0
    uint64_t records = 0;           // records added to segments, properties included

    void add(const GoldenStats& other);
};

// The legacy drawing of case `number` (0 to kGoldenCaseCount - 1). `stats`, when given, is
// increased by what the case holds.
std::vector<uint8_t> golden_case(int number, GoldenStats* stats = nullptr);

// A legacy drawing of `records` attribute and primitive records (besides its drawing
// properties), made by the same generator from `seed`: a few symbols, some of them nested and
// placed rotated, and layers that hold most of the records. For benchmarks.
std::vector<uint8_t> golden_large_drawing(uint64_t records, uint64_t seed);

// What a conversion in its own folder left.
struct GoldenConversion {
    bool completed = false;           // DF_ConvertRun returned 1
    std::vector<std::string> reports; // every report shown during the run
    std::vector<uint8_t> converted;   // the file under the input's name afterwards
    std::vector<uint8_t> kept;        // the ".dro" file
};

// Converts `legacy` in-process (DF_ConvertRun) as `name`.drw in a fresh temporary folder, with
// TMPDIR pointing into it for the run's working drawing; the folder and everything in it goes
// before the call returns.
GoldenConversion golden_convert(const std::vector<uint8_t>& legacy, const std::string& name);

// One line of the digest file: the case, then size and SHA-256 of the converted drawing, then
// size and SHA-256 of the ".dro" file, which is the generated input itself.
struct GoldenEntry {
    int number = 0;
    uint64_t size = 0;
    std::string digest;
    uint64_t input_size = 0;
    std::string input_digest;
};

std::string golden_line(const GoldenEntry& e);
// The entries of a digest file, in file order; lines starting with '#' are comments. Throws
// std::runtime_error naming the line when the file is missing or a line cannot be read.
std::vector<GoldenEntry> read_golden_file(const std::string& path);

} // namespace dft

#endif
