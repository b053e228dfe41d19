// tests/support/walk_all.cpp -- drives every reader over a file.
#include "tests/support/walk_all.h"

#include "df/df_internal.h"
#include "df/extents.h"
#include "dfdraw/legacy.h"
#include "legacy/legacy_internal.h"
#include "legacy/legacy_decode.h"
#include "legacy/legacy_extents.h"

namespace dft {

// Runs each reader on each record without choosing by kind, so a reader also meets records that
// are not its own. What they read is discarded; only the record count is returned.
int64_t walk_legacy(LegacyFile* file) {
    int64_t n = 0;
    int16_t v[10];
    char text[132], value[129];
    for (LegacySegment* seg = LegacyNextSegment(file, nullptr, 1); seg;
         seg = LegacyNextSegment(file, seg, 1)) {
        LegacySegmentExtents(seg);
        // Worked out once per segment and handed to the readers that take it, since it depends on
        // the segment and not on the record.
        int symbol = LegacySegmentKind(seg) == 4;
        // Puts reading back at the start after the extents call, so the count covers the segment
        // from its first record.
        LegacyRewind(seg);
        // A kind of 2 ends the segment and is not counted.
        for (int kind; (kind = LegacyNextRecord(seg)) != 2; ++n) {
            LegacyReadPoint(seg, &v[0], &v[1], symbol);
            LegacyReadLine(seg, &v[0], &v[1], &v[2], &v[3], symbol);
            LegacyReadBox6(seg, &v[0], &v[1], &v[2], &v[3], symbol);
            LegacyReadCircle(seg, &v[0], &v[1], &v[2], symbol);
            LegacyReadArc(seg, &v[0], &v[1], &v[2], &v[3], &v[4], symbol);
            LegacyReadQuad(seg, v, &v[8], symbol);
            LegacyReadText(seg, &v[0], &v[1], text, sizeof text, symbol);
            LegacyReadInstance(seg, &v[0], &v[1], &v[2], text, sizeof text, symbol);
            LegacyReadKind36(seg, v, symbol);
            // The name is limited to 81 bytes although text is larger; the value may use its whole
            // buffer.
            LegacyReadProperty(seg, text, 81, value, sizeof value);
            LegacyReadKind34Value(seg);
            LegacyReadKind41Value(seg, &v[0]);
            LegacyIsHidden(seg);
            LegacyRecordFlags(seg);
            (void)kind;
        }
    }
    int16_t top = 0, left = 0, right = 0, bottom = 0;
    LegacyDrawingExtents(file, &top, &left, &right, &bottom);
    LegacyGetLimits(file, &left, &top, &right, &bottom);
    return n;
}

// Same scheme as walk_legacy for the current format, but it ends by changing the drawing, so a
// second walk may see other coordinates.
int64_t walk_drawing(DF_File* file) {
    int64_t n = 0;
    int32_t w[11], r;
    float sx, sy;
    char text[132], value[129];
    DF_Rect box;
    for (DF_Segment* seg = DF_NextSegment(file, nullptr, 1); seg;
         seg = DF_NextSegment(file, seg, 1)) {
        DF_Rewind(seg);
        while (DF_NextPrimitive(seg) != 2) {
            ++n;
            DF_ReadPoint(seg, &w[0], &w[1]);
            DF_ReadLine(seg, &w[0], &w[1], &w[2], &w[3], &r);
            DF_ReadBox6(seg, &box, &r);
            DF_ReadArc(seg, &w[0], &w[1], &w[2], &w[3], &w[4], &r);
            DF_ReadQuad(seg, w, &r);
            DF_ReadText(seg, &w[0], &w[1], &r, text, sizeof text);
            DF_ReadInstance(seg, &w[0], &w[1], &r, &sx, &sy, text, sizeof text);
            DF_ReadWall(seg, w, &r);
            DF_ReadProperty(seg, text, 81, value, sizeof value);
            DF_GetRecordExtents(seg, &box);
            DF_GetAttachedData(seg, nullptr, nullptr);
            DF_GetWallJoint(seg, 1);
            iDF_PointInPlacedOutline(seg, w[0], w[1], nullptr);
        }
        // These calls wait until the record loop is over, so moving the reading position cannot
        // upset it.
        DF_GetSegmentExtents(seg, &box);
        DF_CountPrimitives(seg);
        DF_SeekLast(seg);
    }
    DF_GetDrawingExtents(file, &box);
    DF_UpdateInstanceBoxes(file);
    // Comes last so that everything above reads unmoved records. Only the first segment found is
    // shifted, and none when the search returns null.
    if (DF_Segment* layer = DF_NextSegment(file, nullptr, 3)) DF_MoveSegmentRecords(layer, 7, -7);
    return n;
}

} // namespace dft
