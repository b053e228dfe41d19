// fuzz/inspect_fuzz.cpp -- libFuzzer target: a drawing of either format as dfinfo and the
// Python module read it: opened through the inspection library, checked (--check), every
// segment walked, measured, its properties listed.
//
// What must hold for every input that opens:
// - a walk and a walk by steps of the same segment give the same records, each naming its
//   segment, their indexes rising;
// - no walk meets more records than the file can hold;
// - a drawing whose check finds nothing has walks that all reach their end record;
// - a measured box has its left at most its right and its top at most its bottom;
// - checking again finds the same problems.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"

namespace {

std::string text_of(const dfr::Record& r) {
    std::string s = std::to_string(r.index) + ":" + std::to_string(r.kind) + ":" +
                    std::to_string(static_cast<int>(r.shape)) + ":" + r.text + "=" + r.value;
    for (int i = 0; i < r.npts && i < 4; ++i)
        s += " " + std::to_string(r.pts[i].x) + "," + std::to_string(r.pts[i].y);
    return s;
}

void require_sound(const dfr::Box& b, const char* what) {
    dffuzz::require(b.empty || (b.left <= b.right && b.top <= b.bottom), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), dfr::set_report_sink([](const char*, const char*) {}), true);
    (void)once;
    static dffuzz::MemFile input;
    input.set(data, size);
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(input.path(), error);
    if (!d) {
        dffuzz::require(!error.empty(), "a drawing refused without a reason");
        return 0;
    }
    const size_t limit = size / 2 + 1;
    std::vector<dfr::Problem> problems = d->check();
    for (size_t i = 0; i < d->segments().size(); ++i) {
        std::vector<std::string> walked, stepped;
        d->walk(i, [&](const dfr::Record& r) {
            dffuzz::require(walked.size() < limit, "a walk met more records than the file can hold");
            dffuzz::require(r.segment == i, "a record names another segment");
            walked.push_back(text_of(r));
        });
        std::string stop = d->stop_reason(i);
        if (problems.empty())
            dffuzz::require(stop.empty(), "a drawing that checks clean has a walk that stops: " + stop);
        d->rewind(i);
        dfr::Record r;
        int64_t last = -1;
        while (d->step(i, r)) {
            dffuzz::require(stepped.size() < limit, "steps met more records than the file can hold");
            dffuzz::require(r.index > last, "record indexes do not rise");
            last = r.index;
            stepped.push_back(text_of(r));
        }
        dffuzz::require(walked == stepped, "a walk and steps gave other records");
        require_sound(d->segment_extents(i), "a segment's box is turned inside out");
    }
    require_sound(d->extents(), "the drawing's box is turned inside out");
    d->properties();
    d->limits();
    d->title();
    std::vector<dfr::Problem> again = d->check();
    dffuzz::require(again.size() == problems.size(), "a second check found other problems");
    for (size_t i = 0; i < again.size(); ++i)
        dffuzz::require(again[i].where == problems[i].where && again[i].text == problems[i].text,
                        "a second check found other problems");
    return 0;
}
