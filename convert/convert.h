// convert/convert.h -- the passes of the conversion run over the records of a legacy drawing.
// The run itself, DF_ConvertRun, is public: dfdraw/convert.h.
#ifndef DF_CONVERT_CONVERT_H
#define DF_CONVERT_CONVERT_H

#ifndef DF_BUILDING_LIBRARY
#error "convert/convert.h is internal to the drawing-file library"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dfdraw/convert.h"
#include "dfdraw/types.h"

struct DF_Segment;
struct LegacyFile;
struct LegacySegment;

// What became of one legacy record in a conversion.
enum class DF_RecordFate {
    Written,         // converted into the new drawing
    OutsideArea,     // a coordinate lies outside the valid area, so it is left out on purpose
    NoConverter,     // a kind the current format has no record for
    SymbolMissing,   // an instance of a symbol the legacy drawing does not have
    SymbolLater,     // an instance of a symbol that the new drawing does not have yet
    DroppedProperty, // a legacy setting the current format keeps elsewhere
    Unreadable,      // a record that could not be decoded
    NotWritten,      // decoded but not written (no room, memory): a loss, not a choice
};

// Converts the record at the cursor of the legacy segment `legacy_segment` into `segment`: its
// attributes (state records only where a value changes), the record itself, its flags byte and
// hidden flag. `symbol` is 1 while a symbol segment is converted. Always 1: a record that
// cannot be converted is left out (with a report for kinds this format does not know); `fate`,
// when given, says what became of it, and `dropped_property` the name of a dropped property.
int DF_ConvertPrimitive(LegacyFile* legacy, LegacySegment* legacy_segment, DF_Segment* segment,
                        int symbol, DF_RecordFate* fate = nullptr,
                        std::string* dropped_property = nullptr);
// What the writing of layer records keeps from one record to the next.
struct DF_LayerWriting {
    // The placed boxes of symbols by name and turn, at the origin, while the symbols of the new
    // drawing no longer change (its layers are written last): an instance's box is its symbol's
    // box moved to the instance's place, so each symbol is measured once per turn.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::unordered_map<int32_t, DF_Rect>, NameHash,
                       std::equal_to<>>
        at_origin;
    // The attributes last put in force at the end of a segment: which segment, from which
    // legacy attribute state (its epoch), and whether in the style of kind 36. A record with the
    // same needs no setter at all: every one would find its value in force.
    const DF_Segment* attributes_of = nullptr;
    uint64_t attributes_epoch = 0;
    bool attributes_kind36 = false;
};

// Converts the record at the cursor of the legacy layer segment `legacy_segment` straight into
// its saved form in `segment`: moved by (dx, dy), and with state records only for a record that
// is written (attributes, the record, its flags byte and hidden flag), as a save copies a
// converted record. Says what became of it. `writing`, when given, is kept from record to record
// of the layers.
DF_RecordFate DF_ConvertPlaced(LegacyFile* legacy, LegacySegment* legacy_segment,
                               DF_Segment* segment, int32_t dx, int32_t dy,
                               std::string* dropped_property = nullptr,
                               DF_LayerWriting* writing = nullptr);
// What the caller of a run knows of the drawing's folder. An archive run that listed the folder
// (and found no name a run's leftovers have) says so: the run then removes only what a killed
// run leaves under the drawing's usual private folder name, with one look, instead of listing
// the folder once more for leftovers that were not there.
struct DF_RunHints {
    bool no_leftovers_listed = false;
};

// DF_ConvertRun with what the caller knows of the folder.
int DF_ConvertRunHinted(const char* command_line, DF_ConvertReport* report,
                        const DF_ConvertOptions* options, const DF_RunHints& hints);

// Gives every run of line records an end bit (symbol segments).
int DF_ClosePolylineRuns(DF_Segment* segment);
// Marks the records of a polyline (polygon 0) or polygon segment whose first record is hidden.
int DF_MarkPolyline(DF_Segment* segment, int polygon);
// 1 when `name` names a polygon-family segment ("POLG", "PA", "GA", "HA", "EA").
int DF_IsPolygonName(const char* name);

#endif
