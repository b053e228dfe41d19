// tests/support/shapes_drawing.h -- a legacy drawing with one record of every kind, laid out so
// that a picture of it can be checked pixel by pixel (used by the reader, renderer and tool
// tests).
//
// V1.0, "$limits" 0, 0, 400, 300 (legacy coordinates, y down). Segments after the directory's
// own entry:
//   "attributes" (kind 2)   "$name" = "Shapes", the limits
//   "MARK"       (kind 4)   line weight 2: lines (0, 0)-(20, 0) and (0, 0)-(0, 20), an L
//   "SHAPES"     (kind 3)   colour 4 (red), line weight 3:
//                             line (20, 30)-(180, 30)
//                             circle about (100, 120), radius 40
//                           fill style 1 in colour 2 (green):
//                             box (220, 60)-(320, 140)
//                           no fill, colour 0, text height 30:
//                             text "HELLO" at (40, 260)
//                             instance of MARK at (300, 200): the L from (300, 200)
//                             a hidden line (20, 200)-(180, 200)
//   "EXTRA"      (kind 3)   colour 1 (navy): point (380, 20); arc about (350, 260), radius 20,
//                           0 to 90; four-point figure (330, 60) (390, 60) (390, 100)
//                           (330, 100); kind 36 from (330, 120) to (390, 120); rounded box
//                           (330, 150)-(390, 180); box 9 (330, 190)-(390, 210); an instance of
//                           MARK turned by 90 at (250, 250)
#ifndef DF_TESTS_SUPPORT_SHAPES_DRAWING_H
#define DF_TESTS_SUPPORT_SHAPES_DRAWING_H

#include <cstdint>
#include <vector>

namespace dft {

std::vector<uint8_t> build_shapes_drawing();

} // namespace dft

#endif
