// df/extents.h -- the pieces record boxes are built from: line and wide-line boxes, box
// corners, turned boxes, arcs by quadrant pieces, text boxes, the placed box of one record, the
// rewriting of a symbol segment turned with its instance, and points tested against the outline
// of a placed symbol. iDF_RecordExtents,
// iDF_PlacedSegmentExtents and iDF_RefreshInstanceBox themselves are declared in
// df/df_internal.h, where the store uses them.
//
// Boxes follow DF_Rect: left, top, right, bottom = minimum x, minimum y, maximum x, maximum y.
// "Merging" into a box takes the smaller minima and the larger maxima, as DF_RectUnion does;
// the empty rectangle (DF_RectSetEmpty) is where every merge starts. Integer results that would
// leave the int32 range saturate at its ends.
#ifndef DF_DF_EXTENTS_H
#define DF_DF_EXTENTS_H

#ifndef DF_BUILDING_LIBRARY
#error "df/extents.h is internal to the drawing-file library"
#endif

#include <cstdint>
#include <string_view>

#include "df/df_internal.h"
#include "geometry/numeric.h"

// Characters of a text record that count for its box (the reader's 132-byte buffer).
inline constexpr size_t DF_TEXT_EXTENT_CHARS = 131;
// The grid's upper bound; a text box never reaches past it.
inline constexpr int32_t DF_GRID_MAX = 0xFFFFFF;
// Line style whose lines carry a mark 12 units to one side of their start.
inline constexpr int32_t DF_LINE_STYLE_MARKED = 8;
inline constexpr int32_t DF_MARK_DISTANCE = 12;

// True when all four fields hold the values of the empty rectangle.
bool iDF_RectIsEmpty(const DF_Rect& box);

// Sets *box to the box of the line p0-p1 under `state`: the two ends; for line style 8 widened
// toward its mark; then by half the line weight (truncated) on every side. 1.
int iDF_LineExtents(const DF_GraphicState& state, DF_Point p0, DF_Point p1, DF_Rect* box);
// Sets *box to the box of the two ends widened by width / 2 (truncated) on every side. 1.
int iDF_WideLineExtents(DF_Point p0, DF_Point p1, int32_t width, DF_Rect* box);
// The four corners (left, bottom), (right, bottom), (right, top), (left, top); returns 4.
int iDF_BoxCorners(const DF_Rect& box, DF_Point corners[4]);
// Merges into *out the four corners of `box` turned by `degrees` about the integer centre
// ((left + right + 1) / 2, (top + bottom + 1) / 2) with iDF_RotatePointAbout. 1.
int iDF_RotatedBoxExtents(const DF_Rect& box, int32_t degrees, DF_Rect* out);
// Merges into *out the ends of every quadrant piece of the arc about (cx, cy) of radius r from
// start + rotation to end + rotation (running toward higher angles), and the centre when
// `filled`. Equal ends give no arc points. 1.
int iDF_ArcExtents(int32_t cx, int32_t cy, int32_t r, int32_t start, int32_t end,
                   int32_t rotation, bool filled, DF_Rect* out);
// Sets *box to the box of `text` at the insertion point (x, y): 3 x text width per character to
// the right (never past DF_GRID_MAX), text height toward -y. 1.
int iDF_TextBox(const DF_GraphicState& state, int32_t x, int32_t y, std::string_view text,
                DF_Rect* box);
// Merges into *box the box of the cursor record of `seg` mapped by `t`, with the graphic state
// of `seg`'s cursor. Hidden records, kinds without a box and nested instances whose stored box
// is empty add nothing.
void iDF_AddPlacedRecordExtents(DF_Segment* seg, const DF_Transform* t, DF_Rect* box);

// Rewrites every item record of the symbol segment `seg` as turned with an instance of it: each
// point is moved by (old_x, old_y), turned by `degrees` about (cx, cy) and moved back by the
// corner (back->left, back->top), or box's corner when `back` is null (at the top of a rewrite
// both are the instance's new box). Nested instances are moved to match and their own symbol
// segments rewritten in turn; a segment already being rewritten further up is not entered again,
// nor one nested more than 64 deep. The cursor of `seg` is left as it was. Returns 1, also for a
// null or invalid segment (nothing is done).
int iDF_RotateSegmentContents(DF_Segment* seg, int32_t old_x, int32_t old_y, double cx, double cy,
                              const DF_Rect* box, const DF_Rect* back, int32_t degrees);

// Whether the point (x, y) lies in the outline that the instance record at the cursor of `seg`
// places: the visible lines of its symbol segment, each mapped by the instance's scale, rotation
// and position, taken as the edges of a convex outline (the point must lie on the same side of
// every one of them). A point on one of the lines gives 1 with *on_line (when given) set to 1;
// otherwise *on_line is 0. A point on the line through one of them but beyond its ends is not on
// the outline: that line decides nothing, the others tell. A symbol without visible lines leaves
// nothing to be outside of: 1. 0 when the point lies outside, when the cursor is not on an
// instance, or when the drawing has no symbol of its name. Every cursor is left as it was.
int iDF_PointInPlacedOutline(DF_Segment* seg, int32_t x, int32_t y, int* on_line);

#endif
