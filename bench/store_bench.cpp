// bench/store_bench.cpp -- building, walking and flushing large drawings: records per second
// at 10k, 100k and 1M records (100 records a segment), so the ratio between sizes shows whether
// the store stays linear.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "platform/platform.h"

namespace {

// The benchmark sizes must be multiples of this, since fill divides by it and drops the remainder:
// 10000 records make 100 segments.
constexpr int RECORDS_PER_SEGMENT = 100;

// A new drawing in the temporary directory, open read-write.
DF_File* new_drawing(std::string& path) {
    std::string dir;
    // Each step needs the one before: the folder, a file name in it, then the drawing at that
    // name. The caller gets the name in `path` and must unlink it.
    if (!pf_temp_dir(dir) || !pf_temp_file(dir, "BENCH", path) || !DF_Create(path.c_str(), "B"))
        std::abort();
    return DF_Open(path.c_str(), "rw");
}

// Fills the drawing with `records` point records (a colour state record every tenth).
void fill(DF_File* f, int64_t records) {
    int64_t segments = records / RECORDS_PER_SEGMENT;
    for (int64_t s = 0; s < segments; ++s) {
        std::string name(1, 'L'); // not "L" + ...: GCC 12 warns falsely on that under -O3
        name += std::to_string(s);
        DF_CreateSegment(f, name.c_str(), DF_KIND_LAYER);
        DF_Segment* seg = DF_FindSegment(f, name.c_str(), DF_KIND_LAYER);
        for (int r = 0; r < RECORDS_PER_SEGMENT; ++r) {
            int kind = r % 10 == 0 ? 24 : DF_REC_POINT;
            // The sizes just hold the stores below: a point's last int32 starts at byte 16 and
            // ends at 20, the other kind's starts at 4 and ends at 8.
            int32_t x = iDF_InsertSpace(seg, kind, kind == 24 ? 8 : 20);
            uint8_t* p = iDF_BlockRest(f, x).data();
            if (kind == DF_REC_POINT) {
                store_i32(p + 12, r);
                store_i32(p + 16, static_cast<int32_t>(s));
            } else {
                store_i32(p + 4, r);
            }
        }
    }
}

int64_t walk(DF_File* f) {
    int64_t n = 0;
    for (DF_Segment* seg = DF_NextSegment(f, nullptr, DF_KIND_ANY); seg;
         seg = DF_NextSegment(f, seg, DF_KIND_ANY)) {
        // BM_Walk passes over the same open drawing repeatedly, so each segment has to go back to
        // its start after the last pass ran to its end.
        DF_Rewind(seg);
        while (DF_NextPrimitive(seg) != DF_REC_END) ++n;
    }
    return n;
}

void flush(DF_File* f) {
    iDF_SaveSegmentList(f);
    f->fd = pf_open(f->name, PF_O_RDWR);
    iDF_Flush(f);
    pf_close(f->fd);
    // The number just closed may be given out again by the system, so it must not stay in `f` for
    // DF_Close to find.
    f->fd = -1;
}

void BM_CreateWalkFlush(benchmark::State& state) {
    int64_t records = state.range(0);
    for (auto _ : state) {
        std::string path;
        DF_File* f = new_drawing(path);
        fill(f, records);
        benchmark::DoNotOptimize(walk(f));
        flush(f);
        DF_Close(f);
        // Only the unlinking is left out of the time; creating, filling, walking, flushing and
        // closing all count.
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_Walk(benchmark::State& state) {
    int64_t records = state.range(0);
    std::string path;
    DF_File* f = new_drawing(path);
    fill(f, records);
    // The drawing is built once, before the loop, so that walking alone is timed.
    for (auto _ : state) benchmark::DoNotOptimize(walk(f));
    state.SetItemsProcessed(state.iterations() * records);
    DF_Close(f);
    ::unlink(path.c_str());
}

void BM_OpenLarge(benchmark::State& state) {
    int64_t records = state.range(0);
    std::string path;
    DF_File* f = new_drawing(path);
    fill(f, records);
    // The records are written out before the loop, so the timed opens read a filled drawing.
    flush(f);
    DF_Close(f);
    for (auto _ : state) {
        DF_File* g = DF_Open(path.c_str(), "r");
        benchmark::DoNotOptimize(g);
        DF_Close(g);
    }
    state.SetItemsProcessed(state.iterations() * records);
    ::unlink(path.c_str());
}

BENCHMARK(BM_CreateWalkFlush)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLarge)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
