// geometry/extents.cpp -- boxes of records and of placed symbol segments.
#include "df/df_internal.h"
#include "platform/endian.h"

// Measures a record from its own bytes: a point gives a box of zero size, a circle its centre
// widened by the radius, and an instance the four values already stored in it. The record must
// reach the last offset read for its kind, byte 55 for an instance.
int iDF_RecordExtents(DF_Segment* seg, const DF_GraphicState& state,
                      std::span<const uint8_t> record, DF_Rect* box) {
    (void)seg;
    (void)state;
    DF_RectSetEmpty(box);
    const uint8_t* r = record.data();
    switch (iDF_RecordKind(r)) {
    case DF_REC_POINT: {
        int32_t x = load_i32(r + 12), y = load_i32(r + 16);
        *box = DF_Rect{x, y, x, y};
        return 1;
    }
    case DF_REC_CIRCLE: {
        int32_t x = load_i32(r + 12), y = load_i32(r + 16), rad = load_i32(r + 20);
        *box = DF_Rect{x - rad, y - rad, x + rad, y + rad};
        return 1;
    }
    case DF_REC_INSTANCE:
        *box = DF_Rect{load_i32(r + 40), load_i32(r + 44), load_i32(r + 48), load_i32(r + 52)};
        return 1;
    // Other kinds return 0 and leave the box as DF_RectSetEmpty set it.
    default: return 0;
    }
}

void iDF_RefreshInstanceBox(DF_Segment* holder, std::span<uint8_t> record) {
    (void)holder;
    (void)record;
}
