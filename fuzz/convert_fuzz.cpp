// fuzz/convert_fuzz.cpp -- libFuzzer target: the conversion run end to end on a drawing of
// fuzzed bytes, in a scratch folder of its own: the run converts it in place, or fails, and
// then salvages it; the drawing that took the input's place, and the kept legacy file, are read
// again.
//
// What must hold:
// - a run that fails leaves the input as it was and no ".dro" beside it;
// - a run that completes leaves the input's bytes as the ".dro" file, and under the input's name
//   a drawing of the size it reported that opens, and that checks clean when the run was not a
//   salvage (it called the drawing good); every reader walks both files.
#include <cstdint>
#include <string>

#include "dfdraw/convert.h"
#include "dfdraw/df.h"
#include "dfdraw/legacy.h"
#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"
#include "tests/support/walk_all.h"

namespace {

// One run over the input in `dir`; true when it completed.
bool run(const dffuzz::ScratchDir& dir, const uint8_t* data, size_t size, bool salvage) {
    const std::string path = dir.file("in.drw"), kept = dir.file("in.dro");
    dffuzz::write_file(path, data, size);
    DF_ConvertOptions options;
    options.salvage = salvage;
    options.no_wait = true;
    DF_ConvertReport report;
    int done = DF_ConvertRun(path.c_str(), &report, &options);
    std::vector<uint8_t> now, old;
    dffuzz::require(dffuzz::read_file(path, now), "the input's name holds nothing after a run");
    if (!done) {
        dffuzz::require(now == std::vector<uint8_t>(data, data + size),
                        "a failed run changed the input");
        dffuzz::require(!dffuzz::read_file(kept, old), "a failed run left a .dro file");
        return false;
    }
    dffuzz::require(dffuzz::read_file(kept, old), "a completed run left no .dro file");
    dffuzz::require(old == std::vector<uint8_t>(data, data + size),
                    "the .dro file is not the input");
    dffuzz::require(report.bytes_out == static_cast<int64_t>(now.size()),
                    "the converted drawing is not of the size reported");
    DF_File* f = DF_OpenFromMemory("converted.drw", now.data(), now.size());
    dffuzz::require(f != nullptr, "the converted drawing does not open");
    dft::walk_drawing(f);
    DF_Close(f);

    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(path, error);
    dffuzz::require(d != nullptr, "the converted drawing does not open for inspection: " + error);
    std::vector<dfr::Problem> problems = d->check();
    if (!salvage)
        dffuzz::require(problems.empty(), "a drawing the run called good does not check clean: " +
                                              (problems.empty() ? std::string()
                                                                : problems[0].where + ": " +
                                                                      problems[0].text));
    if (LegacyFile* legacy = LegacyLoad(kept.c_str())) {
        dft::walk_legacy(legacy);
        LegacyClose(legacy);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), dfr::set_report_sink([](const char*, const char*) {}), true);
    (void)once;
    {
        dffuzz::ScratchDir dir;
        if (run(dir, data, size, false)) return 0;
    }
    dffuzz::ScratchDir dir;
    run(dir, data, size, true);
    return 0;
}
