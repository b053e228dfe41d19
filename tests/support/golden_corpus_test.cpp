// The large drawings of the golden generator, which benchmarks convert: they hold the number of
// records asked for, depend on the seed alone, and convert whole without a report.
#include "tests/support/golden_corpus.h"

#include <gtest/gtest.h>

#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "tests/support/test_env.h"

namespace {

using namespace dft;

// Attribute and primitive records of every segment but "attributes" (which holds the drawing
// properties alone), as the reader walks them.
uint64_t count_records(const std::vector<uint8_t>& drawing) {
    TempDir dir;
    write_bytes(dir.file("large.drw"), drawing);
    LegacyFile* file = LegacyLoad(dir.file("large.drw").c_str());
    if (file == nullptr) return 0;
    uint64_t n = 0;
    for (LegacySegment* s = LegacyNextSegment(file, nullptr, LEGACY_KIND_ANY); s;
         s = LegacyNextSegment(file, s, LEGACY_KIND_ANY)) {
        if (s->name == "attributes") continue;
        LegacyRewind(s);
        for (int kind = LegacyStep(s); kind != LEGACY_REC_END; kind = LegacyStep(s))
            if (kind != LEGACY_REC_LINK) ++n;
    }
    LegacyClose(file);
    return n;
}

TEST(GoldenLargeDrawing, HoldsTheRecordsAskedForAndConvertsWhole) {
    for (uint64_t records : {1u, 40u, 5000u}) {
        std::vector<uint8_t> drawing = golden_large_drawing(records, 7);
        EXPECT_EQ(count_records(drawing), records);
        EXPECT_EQ(golden_large_drawing(records, 7), drawing) << records;
        EXPECT_NE(golden_large_drawing(records, 8), drawing) << records;
        GoldenConversion c = golden_convert(drawing, "large");
        EXPECT_TRUE(c.completed) << records;
        EXPECT_TRUE(c.reports.empty()) << records << ": " << c.reports.front();
        EXPECT_EQ(c.kept, drawing);
        EXPECT_FALSE(c.converted.empty());
    }
}

} // namespace
