// inspect/inspect_internal.h -- what the inspection library's own files share: the capture of
// the reports a walk meets, the decoding of a record of either format, and places in words.
#ifndef DF_INSPECT_INSPECT_INTERNAL_H
#define DF_INSPECT_INSPECT_INTERNAL_H

#ifndef DF_BUILDING_LIBRARY
#error "inspect/inspect_internal.h is internal to the drawing-file library"
#endif

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/inspect.h"
#include "platform/platform.h"

struct DF_Segment;
struct LegacySegment;

namespace dfr {

// How the line that says why a walk ended before its end record begins.
inline constexpr std::string_view WALK_STOPPED = "walk stopped: ";

// "segment 2 (WALLS) record 17"; "segment 2 (WALLS)" for a negative `record`.
std::string where_of(const std::vector<SegmentInfo>& segs, size_t i, int64_t record);

// While a capture lives, every report the readers make is collected (with the place the walk
// has reached) instead of shown; afterwards reports go where they went (set_report_sink).
class Capture {
  public:
    explicit Capture(std::vector<Problem>* out) : out_(out) {
        if (out_ == nullptr) return;
        pf_set_message_sink([this](const char* title, const char* text) {
            out_->push_back({where, std::string(title) + ": " + text});
        });
    }
    ~Capture() {
        if (out_ != nullptr) pf_set_message_sink(base_sink());
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string where = "file";

    static pf_message_sink& base_sink() {
        static pf_message_sink s;
        return s;
    }

  private:
    std::vector<Problem>* out_;
};

// ---------------------------------------------------------------------------------------------
// Records (records.cpp). Each decoder takes the whole record the reader hands out for the
// cursor and fills the fields of `r` that the record holds; the kind, flags and hidden bit
// always, the rest only where the record is long enough for them.

// Makes `r` the record at `index` with nothing decoded yet; its buffers are kept for reuse.
void clear(Record& r, int64_t index);

// A legacy record as stored, without the valid area of a conversion, so that a picture shows
// what the file holds.
void decode_legacy(std::span<const uint8_t> rec, Record& r);
GraphicState legacy_state(const LegacySegment* seg);

void decode_current(std::span<const uint8_t> rec, Record& r);

} // namespace dfr

#endif
