// tests/support/sample_plan.h -- the sample drawing that ships in samples/plan.drw.
//
// A small floor plan in a V1.0 legacy drawing, on a page of 720 by 540 ("$limits" 0, 0, 720,
// 540). Segments, in directory order after the directory's own entry:
//   "attributes" (kind 2)        the drawing properties, sorted by name
//   "DOOR"       (kind 4)        door symbol: leaf line, swing arc, threshold line
//   "WALLS"      (kind 3, value 1) wall faces, the hatch of the exterior walls and four door
//                                instances (one turned by 90 degrees); its stream runs on into
//                                the file's second block through a link record
//   "ROOMS"      (kind 3, value 0) room names and page texts
// The bytes are the same on every run.
#ifndef DF_TESTS_SUPPORT_SAMPLE_PLAN_H
#define DF_TESTS_SUPPORT_SAMPLE_PLAN_H

#include <cstdint>
#include <vector>

namespace dft {

std::vector<uint8_t> build_sample_plan();

} // namespace dft

#endif
