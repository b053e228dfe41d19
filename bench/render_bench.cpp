// bench/render_bench.cpp -- reading and drawing large drawings: every record walked through the
// reading layer, and the whole drawing drawn as SVG, PNG and PDF, at 100k, 300k and 1M records,
// so that the times per record show whether drawing stays linear in the records.
//
// The drawing is written once per size through the store: layers of 1000 records each (lines,
// circles, texts, and every 50th record an instance of a small symbol), a colour change every
// 100 records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "dfdraw/df.h"
#include "inspect/inspect.h"
#include "platform/platform.h"
#include "render/render.h"

namespace {

constexpr int RECORDS_PER_LAYER = 1000;

std::string make_drawing(int64_t records) {
    std::string dir, temp, path;
    if (!pf_temp_dir(dir) || !pf_temp_file(dir, "RBENCH", temp) || !DF_Create(temp.c_str(), "B"))
        std::abort();
    DF_File* f = DF_Open(temp.c_str(), "rw");
    DF_CreateSegment(f, "S", DF_KIND_SYMBOL);
    DF_Segment* sym = DF_FindSegment(f, "S", DF_KIND_SYMBOL);
    DF_WriteLine(sym, -5, -5, 5, 5, 0);
    DF_WriteLine(sym, -5, 5, 5, -5, 0);
    DF_WriteCircle(sym, 0, 0, 4);
    for (int64_t n = 0, layer = 0; n < records; ++layer) {
        std::string name(1, 'L'); // not "L" + ...: GCC 12 warns falsely on that under -O3
        name += std::to_string(layer);
        DF_CreateSegment(f, name.c_str(), DF_KIND_LAYER);
        DF_Segment* seg = DF_FindSegment(f, name.c_str(), DF_KIND_LAYER);
        for (int i = 0; i < RECORDS_PER_LAYER && n < records; ++i, ++n) {
            int32_t x = static_cast<int32_t>((n * 37) % 20000), y = static_cast<int32_t>((n * 91) % 15000);
            if (i % 100 == 0) DF_SetColor(seg, static_cast<int32_t>((n * 2654435761u) & 0xFFFFFF));
            if (i % 50 == 49) DF_WriteInstance(seg, x, y, static_cast<int32_t>(n % 360), 1.0f, 1.0f, "S");
            else if (i % 10 == 3) DF_WriteCircle(seg, x, y, 20);
            else if (i % 10 == 7) DF_WriteText(seg, x, y, 0, "ROOM");
            else DF_WriteLine(seg, x, y, x + 40, y + 25, 0);
        }
    }
    path = temp + ".drw";
    if (!DF_Save(f, path.c_str())) std::abort();
    pf_remove(temp);
    return path;
}

// The drawings made, removed when the benchmark ends; with RENDER_BENCH_KEEP=DIR each is kept
// as DIR/bench-N.drw (to draw it with another build of dfrender and compare the pixels).
struct Made : std::map<int64_t, std::string> {
    ~Made() {
        const char* keep = std::getenv("RENDER_BENCH_KEEP");
        for (auto& [n, path] : *this) {
            if (keep == nullptr || std::rename(path.c_str(), (std::string(keep) + "/bench-" + std::to_string(n) + ".drw").c_str()) != 0)
                pf_remove(path);
        }
    }
};

const std::string& drawing(int64_t records) {
    static Made made;
    auto it = made.find(records);
    if (it == made.end()) it = made.emplace(records, make_drawing(records)).first;
    return it->second;
}

std::unique_ptr<dfr::Drawing> open(int64_t records) {
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(drawing(records), error);
    if (!d) std::abort();
    return d;
}

void BM_WalkRecords(benchmark::State& state) {
    auto d = open(state.range(0));
    for (auto _ : state) {
        int64_t n = 0;
        for (size_t i = 0; i < d->segments().size(); ++i)
            d->walk(i, [&n](const dfr::Record& r) { n += r.npts; });
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_RenderSvg(benchmark::State& state) {
    auto d = open(state.range(0));
    std::FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) dfr::render_svg(*d, {}, sink);
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

// PNG and PDF through cairo, written into the temporary directory.
void render_cairo(benchmark::State& state, const char* name) {
    auto d = open(state.range(0));
    std::string dir, out;
    pf_temp_dir(dir);
    out = dir + name;
    for (auto _ : state) {
        std::string error;
        if (!dfr::render(*d, {}, out, error)) state.SkipWithError(error.c_str());
    }
    pf_remove(out);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_RenderPng(benchmark::State& state) { render_cairo(state, "render_bench.png"); }
void BM_RenderPdf(benchmark::State& state) { render_cairo(state, "render_bench.pdf"); }

BENCHMARK(BM_WalkRecords)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RenderSvg)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RenderPng)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RenderPdf)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
