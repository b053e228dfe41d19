// legacy/legacy_internal.h -- what the legacy reader's own files share and callers need not see.
#ifndef DF_LEGACY_LEGACY_INTERNAL_H
#define DF_LEGACY_LEGACY_INTERNAL_H

#ifndef DF_BUILDING_LIBRARY
#error "legacy/legacy_internal.h is internal to the drawing-file library"
#endif

#include <span>

#include "dfdraw/legacy.h"

// A segment handle that LegacyClose has not released (its tag intact). Byte by byte: the
// readers ask this for every record, and a call to memcmp would cost more than the test.
inline bool iLegacySegmentLive(const LegacySegment* seg) {
    return seg != nullptr && seg->tag[0] == '!' && seg->tag[1] == 's' && seg->tag[2] == 'g' &&
           seg->tag[3] == '\0';
}

// Measures the record `rec` of `seg` read by the load, with the attribute state of `seg` as
// the load's walk left it: widens the premeasured box, or notes the record's place when it is
// an instance. False when memory ran out for that note (the segment is then measured by a walk
// of its own).
bool iLegacyPremeasure(LegacySegment* seg, uint32_t offset, std::span<const uint8_t> rec);

#endif
