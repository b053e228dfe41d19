// legacy/legacy_internal.h -- what the legacy reader's own files share and callers need not see.
#ifndef DF_LEGACY_LEGACY_INTERNAL_H
#define DF_LEGACY_LEGACY_INTERNAL_H

#include "dfdraw/legacy.h"

// A segment handle that LegacyClose has not released (its tag intact). Byte by byte: the
// readers ask this for every record, and a call to memcmp would cost more than the test.
inline bool iLegacySegmentLive(const LegacySegment* seg) {
    return seg != nullptr && seg->tag[0] == '!' && seg->tag[1] == 's' && seg->tag[2] == 'g' &&
           seg->tag[3] == '\0';
}

#endif
