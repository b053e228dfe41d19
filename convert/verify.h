// convert/verify.h -- the proof of one conversion: the drawing as it was written, read back from
// disk and opened with the store's ordinary reader, walked side by side with the legacy drawing
// (as the run loaded it, or loaded from its file), record by record.
//
// The check knows what the conversion makes of a legacy drawing only from the legacy reader's
// decoding and the conversion's rules as they are documented (README.md, dfdraw/convert.h and
// below); it never calls the code that wrote the drawing. What it expects:
//
// - The header: the current format's identification, an empty tag, zeros elsewhere.
// - The segments, in this order: "attributes" (system); the other segments that are not layers,
//   in directory order, but the symbols whose names begin with "GRP" (group symbols), which
//   follow them; the layers, in directory order; the store's own "properties" (system, empty).
//   Names are cut to 79 characters, a layer keeps its directory value as its word 6, and every
//   other entry word is that of a new segment. A segment named as one of the store's own
//   ("segments", "properties", "walljoints") has no place in the new drawing, nor have the
//   records of a segment whose name and kind a later one takes (the later one's records fill
//   it): either holding a record is a difference.
// - Each legacy primitive record, decoded with the valid area (the legacy limits' right and
//   bottom plus 120) and, in symbols, relative to the symbol's origin (the centre of its
//   extents), becomes one record or is left out for a counted cause: a coordinate outside the
//   valid area, a kind without a converter, an instance of a symbol the legacy drawing lacks, an
//   instance of one the new drawing has no segment for, a dropped property (the wall and display
//   settings), a record that cannot be read. Kinds keep their meaning; kind 36 drawn in line
//   style 8 becomes a line, and its records are drawn in line style 8. Layer records move by the
//   run's offset, which brings the centre of the drawing's extents (the left and top edges
//   counting twice) to the middle of the current coordinate range; records of other segments do
//   not move. Texts, attribute texts and instance names keep 131 characters, property names 80
//   and values 128, and "$background" is white (16777215).
// - The graphic state in force at each record is the legacy state at its source (colours
//   through the legacy palette).
// - Flags: the legacy flags byte without bits 4 to 6, and the hidden flag. In symbols every run
//   of lines ends with the end bit (8) on its last line; a segment that is not a layer, whose
//   name begins with "POLY" or a polygon prefix ("POLG", "PA", "GA", "HA", "EA") and whose first
//   record is hidden, is marked as a polyline: hidden records get bits 5 and 6, the others bit
//   4, and the first of those the start bit (2 for "POLY", 1 for a polygon).
// - An instance holds the box of its symbol placed as the instance places it (the store's own
//   measure of the written symbol), and its symbol's category.
// - "attributes" holds the legacy drawing's properties (a new drawing's without them) with the
//   new "$limits" set as the store sets properties; the limits span the current range about the
//   new centre.
// - The records left out, by cause, and the records written are the counts of the run's report.
#ifndef DF_CONVERT_VERIFY_H
#define DF_CONVERT_VERIFY_H

#ifndef DF_BUILDING_LIBRARY
#error "convert/verify.h is internal to the drawing-file library"
#endif

#include <cstdint>
#include <string>

#include "dfdraw/convert.h"

// What a check found.
struct DF_Verification {
    bool passed = false;
    bool out_of_memory = false;    // memory ran out: nothing was proved either way
    int64_t records_compared = 0;  // converted records compared with their legacy source
    std::string difference;        // the first difference, e.g. "segment WALLS record 17: ..."
    DF_ConversionDifference first; // the same, field by field
    bool not_compared = false;     // a file could not be read: `difference` says why
    int32_t dx = 0, dy = 0;        // the move of the layer records the check undid
};

// Checks the drawing written through `fd` (every byte read from its start, `length` of them as
// written) against the legacy drawing read through `legacy_fd`, and the report `report`
// of the run that converted it. `name` names the drawing for the readers' reports, which the
// check keeps to itself. Record numbers in a difference count the primitive records of the
// legacy segment from 0. Nothing is written; DF_Error is as it was.
//
// `loaded`, when given, is the legacy drawing as the run loaded it from `legacy_fd`, every
// segment still held (the run gives back no layer's blocks when it proves): the check walks it
// instead of loading the file again. `report` null: the run's counts are not checked (a
// comparison of two files, which has no run to check).
DF_Verification DF_VerifyConversion(int fd, int64_t length, int legacy_fd, const char* name,
                                    const DF_ConvertReport* report,
                                    struct LegacyFile* loaded = nullptr);

// Counts a conversion as running while it lives (each run of DF_ConvertRun holds one): a check
// walks with its share of the processors the process may run on, those of the other
// conversions running at once left to them.
class DF_ConversionRunning {
  public:
    DF_ConversionRunning();
    ~DF_ConversionRunning();
    DF_ConversionRunning(const DF_ConversionRunning&) = delete;
    DF_ConversionRunning& operator=(const DF_ConversionRunning&) = delete;
};

// For tests only: when set, a run with verification calls it with the descriptor of the written
// drawing just before reading it back, so that a test can damage what was written. Null in
// every program; set and cleared while no run is going on.
using DF_VerifyTestHook = void (*)(int fd);
extern DF_VerifyTestHook DF_VerifyHook;

#endif
