// Seeded mutation tests: sound files, damaged at random, must be read without a crash, a hang or
// a read outside the loaded bytes (the sanitizer build checks the last). Each failing case
// prints its seed; rerun one with DF_MUTATION_SEED=<seed>.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "df/df_internal.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/sample_plan.h"
#include "tests/support/store_helpers.h"
#include "tests/support/test_env.h"
#include "tests/support/walk_all.h"

namespace {

using namespace dft;

// Damages `b` in one of several ways chosen by `rng`: random bytes, a random 32-bit word (often
// a plausible offset), or a cut.
void mutate(std::vector<uint8_t>& b, std::mt19937& rng) {
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        size_t at = rng() % b.size();
        switch (rng() % 4) {
        case 0: b[at] = static_cast<uint8_t>(rng()); break;
        case 1: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: {
            uint32_t v = rng() % 3 == 0 ? rng() : static_cast<uint32_t>(rng() % (b.size() + 64));
            for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        default:
            if (rng() % 4 == 0) b.resize(at);
            break;
        }
    }
}

std::vector<uint32_t> seeds(uint32_t count) {
    if (const char* one = std::getenv("DF_MUTATION_SEED"))
        return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
    std::vector<uint32_t> v;
    for (uint32_t s = 1; s <= count; ++s) v.push_back(s);
    return v;
}

// Legacy drawings: the sample, and a small drawing with every record kind the reader knows.
std::vector<std::vector<uint8_t>> legacy_fixtures() {
    LegacyBuilder lb;
    size_t sym = lb.segment("DOOR", 4);
    size_t layer = lb.segment("L", 3, 2);
    lb.add(sym, {lline(0, 0, 10, 0), larc(0, 0, 10, 0, 90), linstance(1, 1, 90, "DOOR")});
    lb.add(layer, {lattr16(24, 3), lpoint(1, 2), lbox(6, 1, 1, 5, 5), lcircle(5, 5, 2),
                   lquad({1, 2, 3, 4, 5, 6, 7, 8}, 9), ltext(3, 3, "room"), lattr_text(33, "x"),
                   linstance(10, 20, 0, "DOOR"), lkind36(2, 1, 1, 9, 9, 2, 2, 0, 4, 0),
                   lproperty("$a", "b")});
    lb.break_block(layer);
    lb.add(layer, lline(5, 5, 6, 6));
    lb.property("$limits.right", "720");
    return {build_sample_plan(), lb.build()};
}

TEST(Mutation, DamagedLegacyDrawingsAreReadSafely) {
    TempDir tmp;
    MessageLog log; // reports are expected; they must not reach the terminal
    LegacyRect saved;
    LegacyGetValidArea(&saved);
    LegacyRect area{0, 0, 840, 660};
    LegacySetValidArea(&area);
    auto fixtures = legacy_fixtures();
    for (uint32_t seed : seeds(300)) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> b = fixtures[seed % fixtures.size()];
        mutate(b, rng);
        write_bytes(tmp.file("m.drw"), b);
        LegacyFile* f = LegacyLoad(tmp.file("m.drw").c_str());
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (f == nullptr) continue;
        walk_legacy(f);
        LegacyClose(f);
        EXPECT_EQ(read_bytes(tmp.file("m.drw")), b) << "seed " << seed;
    }
    LegacySetValidArea(&saved);
}

// A drawing built through the store: several segments, links, blocks, instances and walls.
std::vector<uint8_t> drawing_fixture(const std::string& path) {
    DF_File* f = open_new_drawing(path);
    DF_CreateSegment(f, "DOOR", 4);
    DF_CreateSegment(f, "L", 3);
    DF_Segment* door = DF_FindSegment(f, "DOOR", 4);
    DF_Segment* layer = DF_FindSegment(f, "L", 3);
    DF_Rect r{0, 0, 10, 5};
    DF_WriteBox6(door, &r, 0);
    DF_WriteInstance(door, 1, 1, 0, 1, 1, "DOOR"); // places itself
    DF_SetColor(layer, 0xff);
    for (int i = 0; i < 60; ++i) DF_WriteLine(layer, i, i, i + 5, i, 0);
    DF_WriteText(layer, 1, 2, 0, "text");
    DF_WriteInstance(layer, 50, 50, 90, 2, 1, "DOOR");
    DF_Rewind(layer);
    DF_SeekLast(layer);
    DF_AttachData(layer, 5, 1, 1);
    int32_t wall[11] = {0, 0, 100, 0, 10, 0, 0, 0, 0, 0, 0};
    DF_WriteWall(layer, wall, 0);
    DF_WriteProperty(layer, "$x", "y");
    flush_drawing(f);
    DF_Close(f);
    return read_bytes(path);
}

TEST(Mutation, DamagedDrawingsAreReadSafely) {
    TempDir tmp;
    MessageLog log;
    std::vector<uint8_t> sound = drawing_fixture(tmp.file("d.dwg"));
    for (uint32_t seed : seeds(300)) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> b = sound;
        mutate(b, rng);
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (b.size() < 1024) continue;
        DF_File* f = DF_OpenFromMemory("m", b.data(), b.size());
        if (f == nullptr) continue;
        walk_drawing(f);
        DF_Close(f);
        // The same through a file, which also loads the block lists.
        write_bytes(tmp.file("m.dwg"), b);
        f = DF_Open(tmp.file("m.dwg").c_str(), "r");
        if (f == nullptr) continue;
        walk_drawing(f);
        DF_Close(f);
    }
}

} // namespace
