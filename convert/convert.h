// convert/convert.h -- the passes of the conversion run over the records of a legacy drawing.
// The run itself, DF_ConvertRun, is public: dfdraw/convert.h.
#ifndef DF_CONVERT_CONVERT_H
#define DF_CONVERT_CONVERT_H

#include <cstdint>
#include <string>

#include "dfdraw/convert.h"

struct DF_Segment;
struct LegacyFile;
struct LegacySegment;

// Converts the record at the cursor of the legacy segment `legacy_segment` into `segment`: its
// attributes (state records only where a value changes), the record itself, its flags byte and
// hidden flag. `symbol` is 1 while a symbol segment is converted. Always 1: a record that
// cannot be converted is left out (with a report for kinds this format does not know).
int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* legacy_segment, DF_Segment* segment,
                        int symbol);
// Gives every run of line records an end bit (symbol segments).
int DF_ClosePolylineRuns(DF_Segment* segment);
// Marks the records of a polyline (polygon 0) or polygon segment whose first record is hidden.
int DF_MarkPolyline(DF_Segment* segment, int polygon);
// 1 when `name` names a polygon-family segment ("POLG", "PA", "GA", "HA", "EA").
int DF_IsPolygonName(const char* name);

#endif
