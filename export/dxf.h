// export/dxf.h -- a drawing of either format written as DXF text (R2000, or R12), for CAD
// programs: layers, symbols as blocks, every record as the entity that shows it.
//
// What is written:
//   layers      every layer segment a DXF layer, in segment order, with the colour, line type
//               and line weight in force at its first drawn record; names made legal for DXF
//               (and unique, DXF compares them without case) are listed in 999 comments at the
//               top of the file. Hidden records go to a frozen layer of their own, "NAME-hidden"
//               ("0-hidden" for those of symbols), or are left out with hidden = false.
//   symbols     every symbol segment a BLOCK with its base point at the symbol's (0, 0); their
//               records lie on layer "0", so they show on the layer of the INSERT that places
//               them. A symbol that places itself (directly or through others) is written
//               without those placements, and instances of it are left out, as in the pictures.
//   records     point POINT; line LINE (the lines of a polyline or polygon in a current-format
//               drawing one LWPOLYLINE, see below); box, box 9 and four-point figure a closed LWPOLYLINE
//               (turned as the record says); rounded box a closed LWPOLYLINE whose corners are
//               quarter circles of a fifth of the shorter side (bulges); circle CIRCLE; arc ARC,
//               counter-clockwise from its start angle to its end angle (a span of 360 or more
//               a CIRCLE); text TEXT with the text height, a width factor of 1 for the default
//               proportions (text width / text height relative to 8 / 13) and the angle; instance
//               INSERT of its symbol's block, turned and scaled; kind 36 a LINE; wall the closed
//               band of its width around its centre line (a LINE when it has no width).
//               R12 writes POLYLINE with VERTEX and SEQEND in place of LWPOLYLINE.
//   attributes  each entity carries its colour (the nearest of the 255 DXF colours, and in R2000
//               the exact colour as a true colour too), its line type (line styles 1 to 5 as
//               DF-DASHED, DF-DOTTED, DF-DASHDOT, DF-DASHDOTDOT, DF-LONGDASH, dashes in drawing
//               units scaled by the line weight as the pictures do) and in R2000 its line weight
//               (see lineweight_of). A closed shape drawn with a fill (boxes, circles, arcs as
//               slices from their centre, four-point figures, walls) gets a solid HATCH in the
//               fill colour before its outline (R12 has no hatches: the outline alone).
//   header      $INSUNITS from "$units" (none and decimal unitless, english and inches
//               inches, feet feet, metric millimetres), $EXTMIN/$EXTMAX the drawing's extents,
//               $LIMMIN/$LIMMAX its "$limits" (the extents when it has none).
//
// Coordinates. DXF's y axis points up, the drawings' down: a point (x, y) of a layer is written
// as (x - ox, oy - y), where (ox, oy) is the conversion's recentring: none for a legacy
// drawing, and for a current-format drawing the left and top of its "$limits", which the
// conversion sets to the move it gave the layers. So a legacy drawing and its conversion give
// the same coordinates, those the legacy drawing had. Records of symbols, which the conversion
// does not move, are written as (x, -y). Angles keep their numbers: the formats turn toward -y
// from +x, which is counter-clockwise once y points up.
//
// Texts: read by the drawings' one text rule (inspect.h: valid UTF-8 as UTF-8, other bytes by
// the legacy code page, Windows-1252 by default), as dfinfo and dfrender show them; the file
// itself is ASCII, with every other character (and '\') written as \U+XXXX (characters beyond
// U+FFFF, control characters and what the rule cannot show as '?'), '^' as "^ ", and a '%'
// that would begin a control ("%%" and one of c, d, p, u, o, a digit or '%') as "%%%".
//
// Polylines and polygons. The conversion writes each as a run of line records marked in their
// flags byte: every line 0x10, the first also 0x02 (open) or 0x01 (closed), the last also 0x08.
// In a current-format drawing such a run is written as one LWPOLYLINE (R12: POLYLINE) while its
// lines follow one another (state records between them aside), lie on the same layer, hidden or
// not alike, share the whole graphic state and each starts where the one before it ended; a
// marked line that does not continue the run begins a run of its own, and any other record, the
// segment's end and the 0x08 line end it. The polyline is closed when the run is marked closed
// and its last line ends where its first began; a run of one line is a LINE. Unmarked lines
// stay LINEs. A legacy drawing's flags do not carry that meaning: its lines stay LINEs.
//
// Nothing is left out unsaid: the report counts, by record kind, the entities written and the
// records left out with the reason (texts of no height, circles of no radius, empty arcs,
// instances of missing symbols, hidden records with hidden = false, records without a drawing
// meaning), and the state records taken into the entities' attributes.
#ifndef DF_EXPORT_DXF_H
#define DF_EXPORT_DXF_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inspect/inspect.h"

namespace dfr {

enum class DxfVersion { R2000, R12 };

struct DxfOptions {
    bool hidden = true; // write hidden records (on frozen layers); false leaves them out
    DxfVersion version = DxfVersion::R2000;
    TextEncoding encoding; // the code page of texts and names that are not UTF-8
};

// What an export wrote and what it left out.
struct DxfReport {
    // Records written, by kind ("line", "box", ...): each an entity of its own, but for the
    // lines joined into polylines.
    std::map<std::string, int64_t> written;
    // Records left out, by kind and then by reason.
    std::map<std::string, std::map<std::string, int64_t>> left_out;
    int64_t state_records = 0;    // taken into the attributes of the entities after them
    int64_t polylines = 0;        // polylines joined from runs of lines
    int64_t polyline_lines = 0;   // the lines in them
    int64_t fills = 0;            // fills written as solid hatches
    int64_t fills_left_out = 0;   // fills an R12 file cannot hold (the outline stays)
    int64_t layers = 0;           // DXF layers made for layer segments (hidden layers apart)
    int64_t blocks = 0;           // blocks made for symbol segments
    int64_t other_segments = 0;   // segments neither layers nor symbols (not drawn)
    Pt offset;                    // the recentring undone
    // Names that had to change: (segment name, DXF name).
    std::vector<std::pair<std::string, std::string>> renamed;
    int64_t total_written() const; // records written
    int64_t entities() const;      // entities they make (hatches apart)
    int64_t total_left_out() const;
};

// "R2000" or "R12" (any case) into `version`; false for any other text.
bool dxf_version_of(const std::string& text, DxfVersion& version);

// Writes `drawing` as DXF to `out` (which the caller opens and closes). False with `error` set
// when writing failed. `report` receives the counts.
bool export_dxf(Drawing& drawing, const DxfOptions& options, std::FILE* out, DxfReport& report,
                std::string& error);
// As above into the file `path` ("-" standard output), made or replaced.
bool export_dxf(Drawing& drawing, const DxfOptions& options, const std::string& path,
                DxfReport& report, std::string& error);

// The report as lines of text ("written: 12 line, 3 box; left out: 1 text (no height); ...").
std::string report_text(const DxfReport& report);
// The report as one JSON object (schema "dfdraw-dxf-report", version 1, export/dxf_report.schema.json)
// for the drawing `drawing` written to `output`.
std::string report_json(const DxfReport& report, const std::string& drawing,
                        const std::string& output);

// The DXF line weight (hundredths of a millimetre, one of the standard values up to 211) of a
// line weight of `weight` drawing units, with INSUNITS `insunits` saying how long a unit is
// (a unitless drawing counts a unit as a millimetre); 0 for a hairline.
int lineweight_of(int32_t weight, int insunits);
// The DXF colour number (1 to 255) nearest to the colour 0x00BBGGRR; black and white give 7.
int aci_of(int32_t bgr);
// A record's text as DXF text (see above), bytes that are not UTF-8 read by `encoding`.
std::string dxf_text(const std::string& text, const TextEncoding& encoding);
std::string dxf_text(const std::string& text); // by the default code page

} // namespace dfr

#endif
