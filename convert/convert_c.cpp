// convert/convert_c.cpp -- the conversion for C callers: DF_ConvertDrawing runs DF_ConvertRun
// and hands out its report behind a handle, read through accessors, so that the report's C++
// types never cross into a C program.
#include <new>
#include <string>

#include "dfdraw/convert.h"

// Runs a conversion and keeps its report on the heap, so that a caller can query it after the run
// has ended. The run fills the report in place inside the handle, and the accessors then read it
// without changing it, in any order and as often as needed. Counts, states and texts are picked by
// a selector, dropped properties by index. The handle belongs to the caller until it is freed.
struct DF_ConvertResult {
    DF_ConvertReport report;
};

// The result is 0 or not as the run returns it, and a handle is handed out either way, so a failed
// run can be examined and its handle must be freed too.
int DF_ConvertDrawing(const char* path, unsigned flags, DF_ConvertResult** result) {
    if (result != nullptr) *result = nullptr;
    DF_ConvertOptions options;
    options.salvage = (flags & DF_CONVERT_SALVAGE) != 0;
    options.dry_run = (flags & DF_CONVERT_DRY_RUN) != 0;
    options.no_wait = (flags & DF_CONVERT_NO_WAIT) != 0;
    options.verify = (flags & DF_CONVERT_VERIFY) != 0;
    // When memory runs out here the conversion still runs, without a report: *result stays null
    // and the return value alone tells the outcome.
    DF_ConvertResult* made = result != nullptr ? new (std::nothrow) DF_ConvertResult : nullptr;
    int ok = DF_ConvertRun(path, made != nullptr ? &made->report : nullptr, &options);
    if (result != nullptr) *result = made;
    return ok;
}

// Gives -1 for a null handle or an unknown selector, which keeps 0 free to mean a real count of
// none.
int64_t DF_ConvertResultCount(const DF_ConvertResult* result, int which) {
    if (result == nullptr) return -1;
    const DF_ConvertReport& r = result->report;
    switch (which) {
    case DF_COUNT_SEGMENTS: return r.segments;
    case DF_COUNT_PRIMITIVES: return r.primitives;
    case DF_COUNT_WRITTEN: return r.written;
    case DF_COUNT_DAMAGE: return static_cast<int64_t>(r.damage);
    case DF_COUNT_BYTES_IN: return r.bytes_in;
    case DF_COUNT_BYTES_OUT: return r.bytes_out;
    case DF_COUNT_RECORDS_COMPARED: return r.records_compared;
    case DF_COUNT_DROPPED: return r.dropped.total();
    case DF_COUNT_DROPPED_OUTSIDE_AREA: return r.dropped.outside_area;
    case DF_COUNT_DROPPED_NO_CONVERTER: return r.dropped.no_converter;
    case DF_COUNT_DROPPED_SYMBOL_MISSING: return r.dropped.symbol_missing;
    case DF_COUNT_DROPPED_SYMBOL_LATER: return r.dropped.symbol_later;
    case DF_COUNT_DROPPED_UNREADABLE: return r.dropped.unreadable;
    case DF_COUNT_DROPPED_NOT_WRITTEN: return r.dropped.not_written;
    default: return -1;
    }
}

// A null handle or an unknown selector reads as 0, the same as a state that does not hold.
int DF_ConvertResultIs(const DF_ConvertResult* result, int which) {
    if (result == nullptr) return 0;
    const DF_ConvertReport& r = result->report;
    switch (which) {
    case DF_STATE_OUT_OF_MEMORY: return r.out_of_memory ? 1 : 0;
    case DF_STATE_ALREADY_CONVERTED: return r.already_converted ? 1 : 0;
    case DF_STATE_BUSY: return r.busy ? 1 : 0;
    case DF_STATE_VERIFIED: return r.verified ? 1 : 0;
    default: return 0;
    }
}

// The pointer leads into the report's own string: it lasts until the handle is freed, and a text
// left empty comes back as "", not null.
const char* DF_ConvertResultText(const DF_ConvertResult* result, int which) {
    if (result == nullptr) return nullptr;
    const DF_ConvertReport& r = result->report;
    switch (which) {
    case DF_TEXT_LEGACY_PATH: return r.legacy_path.c_str();
    case DF_TEXT_TARGET_PATH: return r.target_path.c_str();
    case DF_TEXT_OLD_PATH: return r.old_path.c_str();
    case DF_TEXT_MESSAGE: return r.message.c_str();
    case DF_TEXT_FIRST_DAMAGE: return r.first_damage.c_str();
    case DF_TEXT_FIRST_LOST_SEGMENT: return r.first_lost_segment.c_str();
    default: return nullptr;
    }
}

size_t DF_ConvertResultDroppedProperties(const DF_ConvertResult* result) {
    return result != nullptr ? result->report.dropped.properties.size() : 0;
}

const char* DF_ConvertResultDroppedProperty(const DF_ConvertResult* result, size_t index,
                                            int64_t* count) {
    // With three entries, index 2 gives the last and index 3 gives null; *count is then left as it
    // was.
    if (result == nullptr || index >= result->report.dropped.properties.size()) return nullptr;
    auto it = result->report.dropped.properties.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    if (count != nullptr) *count = it->second;
    return it->first.c_str();
}

// Null is accepted, as delete ignores it; every text taken from the handle ends with it.
void DF_ConvertResultFree(DF_ConvertResult* result) { delete result; }
