// Tests of the proof of a conversion (DF_ConvertOptions::verify, convert/verify.h): every case
// of the golden corpus and the sample verify clean without a byte of their output changing, and
// a written drawing damaged between its write and its proof fails the run with the first
// difference named and the input untouched.
#include "convert/verify.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dfdraw/convert.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// One run of `legacy` as NAME.drw in a fresh folder, with the options given.
struct Outcome {
    bool completed = false;
    DF_ConvertReport report;
    std::vector<std::string> reports; // every report shown
    std::vector<uint8_t> converted;   // the file under the input's name afterwards
    std::vector<std::string> entries; // what the folder holds afterwards
};

Outcome convert(const std::vector<uint8_t>& legacy, const std::string& name,
                const DF_ConvertOptions& options) {
    TempDir dir;
    const std::string path = dir.file(name + ".drw");
    write_bytes(path, legacy);
    Outcome o;
    {
        MessageLog log;
        o.completed = DF_ConvertRun(path.c_str(), &o.report, &options) == 1;
        o.reports = log.lines();
    }
    o.converted = read_bytes(path);
    o.entries = dir.entries();
    return o;
}

DF_ConvertOptions verifying() {
    DF_ConvertOptions o;
    o.verify = true;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Clean conversions verify

constexpr int kRanges = 12;

int first_of(int range) { return range * kGoldenCaseCount / kRanges; }

// The digest file's line of case `n`, or null.
const GoldenEntry* digest_of(int n) {
    static const std::vector<GoldenEntry> entries =
        read_golden_file(DF_SOURCE_DIR "/tests/golden/conversion_digests.txt");
    auto it = std::find_if(entries.begin(), entries.end(),
                           [n](const GoldenEntry& e) { return e.number == n; });
    return it == entries.end() ? nullptr : &*it;
}

// What is wrong with the verified conversion of case `n`, or an empty text.
std::string check_case(int n) {
    const std::string at = "case " + std::to_string(n) + ": ";
    const std::vector<uint8_t> input = golden_case(n);
    Outcome o = convert(input, "g" + std::to_string(n), verifying());
    if (!o.completed)
        return at + "failed: " + (o.reports.empty() ? o.report.message : o.reports.back());
    if (!o.reports.empty()) return at + "reported \"" + o.reports.front() + "\"";
    if (!o.report.verified) return at + "not verified";
    if (o.report.records_compared != o.report.written)
        return at + std::to_string(o.report.records_compared) + " records compared of " +
               std::to_string(o.report.written) + " written";
    const GoldenEntry* want = digest_of(n);
    if (want == nullptr) return at + "no line in the digest file";
    if (o.converted.size() != want->size || sha256_hex(o.converted) != want->digest)
        return at + "the verified conversion differs from the digest file";
    return "";
}

class VerifiedGoldenRange : public ::testing::TestWithParam<int> {};

TEST_P(VerifiedGoldenRange, EveryCaseVerifiesAndKeepsItsBytes) {
    std::string differences;
    for (int n = first_of(GetParam()); n < first_of(GetParam() + 1); ++n)
        if (std::string d = check_case(n); !d.empty()) differences += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences;
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifiedGoldenRange, ::testing::Range(0, kRanges),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(first_of(info.param)) + "To" +
                                    std::to_string(first_of(info.param + 1) - 1);
                         });

TEST(Verify, TheSampleVerifiesAndKeepsItsBytes) {
    const std::vector<uint8_t> plan = build_sample_plan();
    Outcome plain = convert(plan, "plan", DF_ConvertOptions{});
    Outcome proved = convert(plan, "plan", verifying());
    ASSERT_TRUE(proved.completed) << proved.report.message;
    EXPECT_TRUE(proved.reports.empty());
    EXPECT_TRUE(proved.report.verified);
    EXPECT_EQ(proved.report.records_compared, 373); // every record but "$wallwidth"
    EXPECT_EQ(proved.report.written, 373);
    EXPECT_EQ(proved.converted, plain.converted);
    EXPECT_EQ(proved.entries, (std::vector<std::string>{"plan.dro", "plan.drw"}));
    // Without the option nothing is proved.
    EXPECT_FALSE(plain.report.verified);
    EXPECT_EQ(plain.report.records_compared, 0);
}

// A legacy drawing without properties of its own gets those of a new drawing, and the limits
// around its centre.
TEST(Verify, ADrawingWithoutPropertiesVerifies) {
    LegacyBuilder lb;
    size_t door = lb.segment("DOOR", 4);
    lb.add(door, {lline(0, 0, 30, 0), larc(0, 0, 30, 0, 90)});
    lb.add(lb.segment("WALLS", 3), {lline(1, 1, 100, 100), linstance(50, 50, 90, "DOOR")});
    Outcome o = convert(lb.build(), "plan", verifying());
    ASSERT_TRUE(o.completed) << o.report.message;
    EXPECT_TRUE(o.report.verified);
    EXPECT_EQ(o.report.records_compared, 4);
}

// A verified run of `path`: the report, after checking that it completed and was proved.
DF_ConvertReport proved_run(const std::string& path) {
    DF_ConvertOptions o = verifying();
    DF_ConvertReport report;
    MessageLog quiet;
    EXPECT_EQ(DF_ConvertRun(path.c_str(), &report, &o), 1) << path << ": " << report.message;
    EXPECT_TRUE(report.verified) << path;
    return report;
}

// The other ways a run puts a drawing in place are proved too: a ".mdr" drawing (its reduced
// copy beside it is not proved), and an older version's half-finished run, finished from its
// ".dro" and the temporary file it left.
TEST(Verify, ReducedAndRecoveredDrawingsAreProved) {
    const std::vector<uint8_t> plan = build_sample_plan();
    {
        TempDir dir;
        write_bytes(dir.file("plan.mdr"), plan);
        EXPECT_EQ(proved_run(dir.file("plan.mdr")).records_compared, 373);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plan.MMM", "plan.dro", "plan.mdr"}));
    }
    TempDir dir;
    write_bytes(dir.file("plan.dro"), plan);
    write_bytes(dir.file(".plan.drw.dfconvert-Ab12Cd"), convert(plan, "ref", {}).converted);
    EXPECT_EQ(proved_run(dir.file("plan")).records_compared, 373);
    EXPECT_EQ(read_bytes(dir.file("plan.dro")), plan);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plan.dro", "plan.drw"}));
}

// A dry run writes nothing, so there is nothing to prove.
TEST(Verify, ADryRunProvesNothing) {
    DF_ConvertOptions o = verifying();
    o.dry_run = true;
    Outcome r = convert(build_sample_plan(), "plan", o);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.report.verified);
    EXPECT_EQ(r.converted, build_sample_plan());
}

// A salvaged drawing is proved as it was converted: what can be read of it, and what the reader
// met is said once, as without the proof.
TEST(Verify, SalvagedDrawingsVerifyAndTheirReportsAreNotRepeated) {
    const std::vector<std::vector<uint8_t>> damaged = {
        [] {
            std::vector<uint8_t> b = build_sample_plan();
            b.resize(2000);
            return b;
        }(),
        [] {
            std::vector<uint8_t> b = build_sample_plan();
            std::fill(b.begin() + 2000, b.begin() + 2100, 0xff);
            return b;
        }(),
    };
    for (const std::vector<uint8_t>& bytes : damaged) {
        DF_ConvertOptions plain;
        plain.salvage = true;
        DF_ConvertOptions proved = plain;
        proved.verify = true;
        Outcome a = convert(bytes, "plan", plain), b = convert(bytes, "plan", proved);
        ASSERT_TRUE(b.completed) << b.report.message;
        EXPECT_TRUE(b.report.verified);
        EXPECT_EQ(b.report.records_compared, b.report.written);
        EXPECT_GT(b.report.damage, 0u);
        EXPECT_EQ(b.reports, a.reports);
        EXPECT_EQ(b.converted, a.converted);
    }
}

// What the run loses without counting it, the proof finds: the run completes without it and
// fails with it, the input untouched.
struct Loss {
    const char* what;
    std::vector<uint8_t> (*make)();
    std::string difference;
};

// Two segments whose converted names and kinds are the same, each with a line, and a layer.
std::vector<uint8_t> twice(const std::string& first, const std::string& second, int16_t kind) {
    LegacyBuilder lb;
    lb.property("$limits.right", "720");
    lb.add(lb.segment(first, kind), lline(1, 1, 50, 50));
    lb.add(lb.segment(second, kind), lline(2, 2, 60, 60));
    if (kind != 3) lb.add(lb.segment("L", 3), lline(2, 2, 60, 60));
    return lb.build();
}

const std::string kTwice = "the legacy drawing has it twice, and the records of the first are "
                           "not in the new drawing";
const std::string kLong(79, 'S');

const std::vector<Loss> kLosses = {
    {"two layers of one name", [] { return twice("WALLS", "WALLS", 3); },
     "segment WALLS (layer): " + kTwice},
    {"two symbols whose names are cut to one", [] { return twice(kLong + "1", kLong + "2", 4); },
     "segment " + kLong + " (symbol): " + kTwice},
    {"a segment named as the store's own",
     [] {
         LegacyBuilder lb;
         lb.property("$limits.right", "720");
         lb.add(lb.segment("properties", 2), lline(1, 1, 50, 50));
         lb.add(lb.segment("L", 3), lline(2, 2, 60, 60));
         return lb.build();
     },
     "segment properties (system): its records have no place in the new drawing, whose segment "
     "of that name is the store's own"},
};

class Losses : public ::testing::TestWithParam<Loss> {};

TEST_P(Losses, AreFoundByTheProof) {
    const Loss& c = GetParam();
    const std::vector<uint8_t> legacy = c.make();
    EXPECT_TRUE(convert(legacy, "plan", DF_ConvertOptions{}).completed) << c.what;
    Outcome o = convert(legacy, "plan", verifying());
    EXPECT_FALSE(o.completed) << c.what;
    EXPECT_EQ(o.report.message, "verification failed: " + c.difference) << c.what;
    EXPECT_EQ(o.converted, legacy) << c.what;
    EXPECT_EQ(o.entries, std::vector<std::string>{"plan.drw"}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Losses, ::testing::ValuesIn(kLosses));

// ---------------------------------------------------------------------------------------------
// Damage between the write and the proof

// The converted drawing's layout, as far as the damage below needs it: the header block, then
// the segment list from byte 1024, entries of kind 3 (name length at 12, first record as a word
// offset at 16, the directory value at 24, the name from 40; 40 + length + 1 bytes rounded up
// to 4); records start with a header word whose bits 0 to 5 are the kind and whose high half is
// the tag 0xDDFC, and hold their fields as 32-bit words from byte 12.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

struct Entry {
    std::string name;
    size_t at = 0, size = 0; // where the entry stands in the file, its bytes
    size_t first = 0;        // the byte its segment's stream starts at
};

Entry entry(const std::vector<uint8_t>& b, const std::string& name) {
    for (size_t at = 1024; (b.at(at) & 0x3f) == 3;) {
        uint32_t n = u32(b, at + 12);
        Entry e{std::string(b.begin() + static_cast<long>(at) + 40,
                            b.begin() + static_cast<long>(at + 40 + n)),
                at, (40 + n + 1 + 3) / 4 * 4, size_t{u32(b, at + 16)} * 4};
        if (e.name == name) return e;
        at += e.size;
    }
    throw std::runtime_error("no segment " + name);
}

// The byte offset of the first record of `kind` in the stream of the segment `name`.
size_t record(const std::vector<uint8_t>& b, const std::string& name, int kind) {
    for (size_t at = entry(b, name).first; at + 4 <= b.size(); at += 4)
        if (u32(b, at) == (0xDDFC0000u | static_cast<uint32_t>(kind))) return at;
    throw std::runtime_error("no record of that kind");
}

size_t text_at(const std::vector<uint8_t>& b, const std::string& text) {
    auto it = std::search(b.begin(), b.end(), text.begin(), text.end());
    if (it == b.end()) throw std::runtime_error("no text " + text);
    return static_cast<size_t>(it - b.begin());
}

struct Damage {
    const char* what;
    // Changes the file's bytes; a file that shrinks is cut to the new length.
    std::function<void(std::vector<uint8_t>&)> change;
    const char* difference; // what the failed run names, after "verification failed: "
};

const Damage* g_damage = nullptr;

// The test hook: the damage of the case at hand, done to the written file through its
// descriptor.
void damage_written(int fd) {
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    std::vector<uint8_t> b(static_cast<size_t>(st.st_size));
    ASSERT_EQ(::pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    g_damage->change(b);
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    if (b.size() < static_cast<size_t>(st.st_size)) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(b.size())), 0);
    }
}

void flip(std::vector<uint8_t>& b, size_t at, uint8_t bits = 0x01) { b.at(at) ^= bits; }

const Damage kDamages[] = {
    {"a changed point",
     [](auto& b) { put32(b, record(b, "WALLS", 5) + 12, u32(b, record(b, "WALLS", 5) + 12) + 1); },
     "segment WALLS record 0: point 1 x: legacy 72 (expected 8388319), converted 8388320"},
    {"a dropped record", // the first wall line becomes a link to the record after it
     [](auto& b) {
         size_t at = record(b, "WALLS", 5);
         put32(b, at, 0xDDFC0001u);
         put32(b, at + 4, static_cast<uint32_t>((at + 28) / 4));
     },
     "segment WALLS record 0: point 1 x: legacy 72 (expected 8388319), converted 8388895"},
    {"a wrong colour", [](auto& b) { flip(b, record(b, "WALLS", 24) + 4, 0x40); }, "segment WALLS record 16: colour: legacy 8421504, converted 8421568"},
    {"a swapped segment order", // WALLS and ROOMS: entries of the same size
     [](auto& b) {
         Entry walls = entry(b, "WALLS"), rooms = entry(b, "ROOMS");
         std::vector<uint8_t> w(b.begin() + static_cast<long>(walls.at),
                                b.begin() + static_cast<long>(walls.at + walls.size));
         std::copy_n(b.begin() + static_cast<long>(rooms.at), rooms.size,
                     b.begin() + static_cast<long>(walls.at));
         std::copy(w.begin(), w.end(), b.begin() + static_cast<long>(rooms.at));
     },
     "segment list entry 2: expected WALLS (layer), converted ROOMS (layer)"},
    {"a wrong property value", [](auto& b) { b.at(text_at(b, "$grid.x=12") + 9) = '3'; }, "segment attributes record 2: property $grid.x: expected \"12\", converted \"13\""},
    {"a truncated output", [](auto& b) { b.resize(b.size() - 1024); }, "the converted drawing holds 14336 bytes, 15360 were written"},
    {"a zeroed last block", [](auto& b) { std::fill(b.end() - 1024, b.end(), 0); },
     "segment ROOMS record 0: a text, missing in the converted drawing"},
    {"a cut last byte", [](auto& b) { b.pop_back(); }, "the converted drawing holds 15359 bytes, 15360 were written"},
    {"a flipped byte in the header's identification", [](auto& b) { flip(b, 3); }, "header byte 3: expected 86, converted 87"},
    {"a flipped byte in the header's padding", [](auto& b) { flip(b, 700, 0x80); }, "header byte 700: expected 0, converted 128"},
    {"a flipped byte in the segment list (a name)",
     [](auto& b) { flip(b, entry(b, "ROOMS").at + 44); }, "segment list entry 3: expected ROOMS (layer), converted ROOMR (layer)"},
    {"a flipped byte in the segment list (a layer's value)",
     [](auto& b) { flip(b, entry(b, "WALLS").at + 24); }, "segment WALLS: directory value: legacy 1, converted 0"},
    {"a flipped byte in a layer stream", [](auto& b) { flip(b, record(b, "ROOMS", 13) + 16); },
     "segment ROOMS record 0: position x: legacy 160 (expected 8388407), converted 8388406"},
    {"a flipped byte in a symbol stream", [](auto& b) { flip(b, record(b, "DOOR", 10) + 20); },
     "segment DOOR record 1: radius: legacy 30, converted 31"},
    {"a flipped byte in the drawing properties",
     [](auto& b) { flip(b, text_at(b, "$units=english") + 8); }, "segment attributes record 9: property $units: expected \"english\", converted \"eoglish\""},
    {"a flipped byte in the property blocks' entry",
     [](auto& b) { flip(b, entry(b, "properties").at + 41); }, "segment list entry 4: expected properties (system), converted psoperties (system)"},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, FailsTheRunWithTheFirstDifferenceAndLeavesTheInput) {
    const Damage& d = GetParam();
    const std::vector<uint8_t> plan = build_sample_plan();
    g_damage = &d;
    DF_VerifyHook = damage_written;
    Outcome o = convert(plan, "plan", verifying());
    DF_VerifyHook = nullptr;
    EXPECT_FALSE(o.completed) << d.what;
    EXPECT_FALSE(o.report.verified) << d.what;
    EXPECT_EQ(o.report.message, std::string("verification failed: ") + d.difference) << d.what;
    EXPECT_EQ(o.reports, std::vector<std::string>{"DF Convert Error: " + o.report.message}) << d.what;
    EXPECT_EQ(o.converted, plan) << d.what;
    EXPECT_EQ(o.entries, std::vector<std::string>{"plan.drw"}) << d.what; // no .dro, no folder
}

// ---------------------------------------------------------------------------------------------
// Layers walked in parts on several threads

// The byte offsets of the line records the written file holds in its last `n` blocks that hold
// any, last first: records of a large layer, deep in its stream.
std::vector<size_t> last_lines(const std::vector<uint8_t>& b, size_t n) {
    std::vector<size_t> at;
    for (size_t block = b.size() / 1024; block-- > 1 && at.size() < n;)
        for (size_t w = block * 1024; w + 4 <= (block + 1) * 1024; w += 4)
            if (u32(b, w) == 0xDDFC0005u) {
                at.push_back(w);
                break;
            }
    return at;
}

// A large drawing damaged twice deep in its layers: the proof on every processor names the
// same first difference as the proof on one, which walks each layer whole in drawing order.
TEST(Verify, LayersWalkedInPartsNameTheFirstDifferenceInDrawingOrder) {
    const std::vector<uint8_t> large = golden_large_drawing(300000, 1);
    static const Damage twice = {"two changed points deep in the layers",
                                 [](auto& b) {
                                     for (size_t at : last_lines(b, 400)) flip(b, at + 12);
                                 },
                                 ""};
    auto proved_on = [&](size_t processors) {
        cpu_set_t all, some;
        EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&some);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < static_cast<int>(processors); ++cpu)
            if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++n;
        EXPECT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        g_damage = &twice;
        DF_VerifyHook = damage_written;
        Outcome o = convert(large, "large", verifying());
        DF_VerifyHook = nullptr;
        EXPECT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        return o;
    };
    const Outcome one = proved_on(1);
    const Outcome many = proved_on(CPU_SETSIZE);
    ASSERT_FALSE(one.completed);
    EXPECT_FALSE(many.completed);
    EXPECT_EQ(many.report.message, one.report.message);
    EXPECT_EQ(many.converted, large);
    // The difference lies beyond the first part of its layer's walk.
    const std::string& m = one.report.message;
    const size_t at = m.find(" record ");
    ASSERT_NE(at, std::string::npos) << m;
    EXPECT_GT(std::stoll(m.substr(at + 8)), 16384) << m;
    EXPECT_NE(m.find(": point 1 x: "), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Cases, Damaged, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

} // namespace
