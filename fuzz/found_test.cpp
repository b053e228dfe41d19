// Tests of the faults the fuzz targets found, each through the interface a program uses: a
// stream or segment list that links back into itself, data blocks of a drawing opened from
// memory, a symbol named like a block segment, a NUL byte on a line of an archive list, a dash
// pattern along a line far longer than the page. The inputs that found them replay in
// fuzz/regressions/ as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dfdraw/archive.h"
#include "dfdraw/df.h"
#include "inspect/inspect.h"
#include "render/render.h"
#include "tests/support/damaged_drawings.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

int count_records(DF_Segment* seg) {
    int n = 0;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_WALK_END) ++n;
    return n;
}

// A layer "L" of one line whose stream links back to the line, and a segment list whose last
// entry links back to the list's start.
Bytes layer_cycle() {
    return dft::current_layer([](dft::DfImage& im, int32_t after) { im.put_link(after, 512); });
}

Bytes list_cycle() {
    dft::DfImage im;
    int32_t w = im.add_block();
    w = im.put_entry(w, "segments", 256, 0, 0, 0, 2);
    w = im.put_entry(w, "L", 512, 0, 1, -1, 3);
    im.put_link(w, 256);
    im.add_block();
    im.put_end(im.put_record(512, 5, 28));
    return im.bytes();
}

// A layer "L" whose stream starts at `first`, with the records `lines` lays out (line records
// of 7 words, links), in the second block.
Bytes layer_from(int32_t first, void (*lines)(dft::DfImage&)) {
    dft::DfImage im;
    int32_t w = im.add_block();
    w = im.put_entry(w, "segments", 256, 0, 0, 0, 2);
    w = im.put_entry(w, "L", first, 0, 1, -1, 3);
    im.put_end(w);
    im.add_block();
    lines(im);
    return im.bytes();
}

TEST(FoundByFuzzing, StreamsThatLinkBackAreReadOnceRoundReportedAndSavedOnce) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* report;
        int records; // in the layer, each once
    };
    const char* layer = "Segment L links back into its own records";
    const Case cases[] = {
        {"layer linking to its start", layer_cycle(), layer, 1},
        {"segment list", list_cycle(), "Segment segments links back into its own records", 1},
        {"layer linking into the middle of what it passed",
         layer_from(512,
                    [](dft::DfImage& im) {
                        int32_t w = im.put_record(512, 5, 28);
                        w = im.put_record(w, 5, 28);
                        im.put_link(w, 519);
                    }),
         layer, 2},
        // The records after the link run on into the stream's first record: no end record can
        // stand between them without ending the first run too, so the link goes.
        {"layer whose records after a link run into what it passed",
         layer_from(540,
                    [](dft::DfImage& im) {
                        im.put_link(im.put_record(540, 5, 28), 512);
                        int32_t w = 512;
                        for (int i = 0; i < 4; ++i) w = im.put_record(w, 5, 28);
                    }),
         layer, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dft::MessageLog log;
        DF_File* f = DF_OpenFromMemory("cycle.drw", c.bytes.data(), c.bytes.size());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find(c.report), std::string::npos) << log.lines()[0];
        int segments = 0;
        for (DF_Segment* s = DF_NextSegment(f, nullptr, DF_KIND_ANY); s;
             s = DF_NextSegment(f, s, DF_KIND_ANY))
            ++segments;
        EXPECT_EQ(segments, 1);
        DF_Segment* l = DF_FindSegment(f, "L", DF_KIND_LAYER);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(count_records(l), c.records);
        EXPECT_EQ(DF_CountPrimitives(l), c.records);

        // A save writes the one line, and appending goes on after it.
        dft::TempDir tmp;
        ASSERT_EQ(DF_SaveTo(f, tmp.file("saved.drw").c_str(), nullptr), 1);
        DF_Close(f);
        DF_File* g = DF_Open(tmp.file("saved.drw").c_str(), "rw");
        ASSERT_NE(g, nullptr);
        l = DF_FindSegment(g, "L", DF_KIND_LAYER);
        EXPECT_EQ(count_records(l), c.records);
        ASSERT_EQ(DF_WritePoint(l, 1, 2), 1);
        EXPECT_EQ(count_records(l), c.records + 1);
        DF_Close(g);

        // The inspection view reads it and its check names the damage.
        dft::write_bytes(tmp.file("cycle.drw"), c.bytes);
        std::string error;
        std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(tmp.file("cycle.drw"), error);
        ASSERT_NE(d, nullptr) << error;
        std::vector<dfr::Problem> problems = d->check();
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(problems[0].text.find(c.report), std::string::npos) << problems[0].text;
    }
}

TEST(FoundByFuzzing, AnOpenFromMemoryHasTheDataBlocksOfAnOpenOfTheFile) {
    dft::TempDir tmp;
    const std::string path = tmp.file("blocks.drw");
    {
        DF_File* f = DF_CreateInMemory(path.c_str(), "Blocks");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, "DOOR", DF_KIND_SYMBOL), 1);
        DF_WriteLine(DF_FindSegment(f, "DOOR", DF_KIND_SYMBOL), 0, 0, 10, 0, 0);
        ASSERT_EQ(DF_CreateSegment(f, "PLAN", DF_KIND_LAYER), 1);
        DF_Segment* plan = DF_FindSegment(f, "PLAN", DF_KIND_LAYER);
        ASSERT_EQ(DF_WriteInstance(plan, 5, 5, 0, 1, 1, "DOOR"), 1);
        DF_Rewind(plan);
        ASSERT_EQ(DF_NextPrimitive(plan), DF_REC_INSTANCE);
        std::memcpy(DF_AttachData(plan, 5, 42, 1), "hello", 5);
        ASSERT_EQ(DF_SaveTo(f, path.c_str(), nullptr), 1);
        DF_Close(f);
    }
    const Bytes bytes = dft::read_bytes(path);
    DF_File* opened[] = {DF_OpenReadOnly(path.c_str()),
                         DF_OpenFromMemory("blocks.drw", bytes.data(), bytes.size())};
    for (DF_File* f : opened) {
        ASSERT_NE(f, nullptr);
        DF_Segment* plan = DF_FindSegment(f, "PLAN", DF_KIND_LAYER);
        DF_Rewind(plan);
        ASSERT_EQ(DF_NextPrimitive(plan), DF_REC_INSTANCE);
        uint32_t length = 0, tag = 0;
        const void* data = DF_GetAttachedData(plan, &length, &tag);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(data), length), "hello");
        EXPECT_EQ(tag, 42u);
        // And a save of it keeps the block.
        const std::string copy = tmp.file("copy.drw");
        ASSERT_EQ(DF_SaveTo(f, copy.c_str(), nullptr), 1);
        DF_File* g = DF_OpenReadOnly(copy.c_str());
        ASSERT_NE(g, nullptr);
        plan = DF_FindSegment(g, "PLAN", DF_KIND_LAYER);
        DF_Rewind(plan);
        ASSERT_EQ(DF_NextPrimitive(plan), DF_REC_INSTANCE);
        data = DF_GetAttachedData(plan, &length, &tag);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(data), length), "hello");
        DF_Close(g);
        DF_Close(f);
    }
}

// The store keeps its data blocks in the system segments "properties" and "walljoints" and
// writes them anew on a save; a symbol of one of those names (or of "segments") is the user's
// and a save keeps it with its records.
TEST(FoundByFuzzing, ASymbolNamedLikeABlockSegmentIsSaved) {
    dft::TempDir tmp;
    for (const char* name : {"properties", "walljoints", "segments"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(std::string(name) + ".drw");
        DF_File* f = DF_CreateInMemory(path.c_str(), "Symbols");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(DF_CreateSegment(f, name, DF_KIND_SYMBOL), 1);
        ASSERT_EQ(DF_WriteLine(DF_FindSegment(f, name, DF_KIND_SYMBOL), 0, 0, 10, 0, 0), 1);
        ASSERT_EQ(DF_SaveTo(f, path.c_str(), nullptr), 1);
        DF_Close(f);
        DF_File* g = DF_OpenReadOnly(path.c_str());
        ASSERT_NE(g, nullptr);
        DF_Segment* symbol = DF_FindSegment(g, name, DF_KIND_SYMBOL);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(count_records(symbol), 1);
        DF_Close(g);
    }
}

struct ListRun {
    std::vector<std::string> paths;
    std::vector<std::string> messages;
};

int keep_outcome(void* context, const DF_ArchiveOutcome* o) {
    auto* run = static_cast<ListRun*>(context);
    run->paths.emplace_back(DF_ArchiveOutcomePath(o));
    const char* m = DF_ArchiveOutcomeMessage(o);
    run->messages.emplace_back(m ? m : "");
    EXPECT_EQ(DF_ArchiveOutcomeStatus(o), DF_ARCHIVE_FAILED) << run->paths.back();
    return 0;
}

TEST(FoundByFuzzing, AListLineHoldingANulByteFailsAsNoPath) {
    dft::TempDir tmp;
    // "a.drw" exists: the line must not stand for it.
    dft::write_bytes(tmp.file("a.drw"), {'x'});
    const std::string list = tmp.file("list");
    const std::string text = tmp.file("a.drw") + std::string(1, '\0') + "b\n";
    dft::write_bytes(list, Bytes(text.begin(), text.end()));
    DF_ArchiveOptions options{};
    options.list = list.c_str();
    options.jobs = 1;
    options.dry_run = 1;
    ListRun run;
    DF_ArchiveCallbacks callbacks{};
    callbacks.context = &run;
    callbacks.outcome = keep_outcome;
    DF_ArchiveResult result{};
    EXPECT_EQ(DF_ArchiveConvert(&options, &callbacks, &result), 1);
    EXPECT_EQ(result.failed, 1u);
    DF_ArchiveResultFree(&result);
    ASSERT_EQ(run.paths.size(), 1u);
    EXPECT_EQ(run.paths[0], tmp.file("a.drw") + "\\0b");
    EXPECT_NE(run.messages[0].find("holds a NUL byte"), std::string::npos) << run.messages[0];
}

TEST(FoundByFuzzing, ADottedLineFarLongerThanThePageIsDrawnSolid) {
    // A hidden line a billion units long beside a short one, on a page of the drawing's limits
    // around the short one: dashes are measured on the page, so the long line would repeat its
    // pattern millions of times; both are drawn, hidden ones included, as SVG (a pattern is
    // written as a dash array, or not at all).
    dft::TempDir tmp;
    const std::string path = tmp.file("long.drw");
    DF_File* f = DF_CreateInMemory(path.c_str(), "Long");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(DF_CreateSegment(f, "L", DF_KIND_LAYER), 1);
    DF_Segment* l = DF_FindSegment(f, "L", DF_KIND_LAYER);
    DF_SetLineStyle(l, 2);
    DF_WriteLine(l, 0, 0, 1000, 0, 0);
    DF_WriteLine(l, 0, 100, 1000000000, 100, 0);
    ASSERT_EQ(DF_SetAppendedFlags(l, 0, 1), 1);
    const DF_Rect page{0, 0, 1000, 200};
    ASSERT_EQ(DF_SetLimits(f, &page), 1);
    ASSERT_EQ(DF_SaveTo(f, path.c_str(), nullptr), 1);
    DF_Close(f);
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(path, error);
    ASSERT_NE(d, nullptr) << error;
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    dfr::RenderOptions o;
    o.size = 100;
    o.hidden = true;
    o.use_limits = true;
    dfr::render_svg(*d, o, out);
    std::fclose(out);
    std::string svg(text, length);
    std::free(text);
    size_t first = svg.find("stroke-dasharray");
    ASSERT_NE(first, std::string::npos) << "the short line is dotted";
    EXPECT_EQ(svg.find("stroke-dasharray", first + 1), std::string::npos) << "the long one is solid";
    // And the PDF is written, small.
    ASSERT_TRUE(dfr::render(*d, o, tmp.file("long.pdf"), error)) << error;
    EXPECT_LT(dft::read_bytes(tmp.file("long.pdf")).size(), 100000u);
}

} // namespace
