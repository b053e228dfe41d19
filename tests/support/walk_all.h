// tests/support/walk_all.h -- reads everything a file offers, as a converter or viewer would:
// every segment, every record, every decoder and reader that applies. Used by the mutation tests
// and the fuzz targets to drive the readers over damaged input.
#ifndef DF_TESTS_SUPPORT_WALK_ALL_H
#define DF_TESTS_SUPPORT_WALK_ALL_H

#include <cstddef>
#include <cstdint>

struct LegacyFile;
struct DF_File;

namespace dft {

// Walks and decodes every record of every segment of a loaded legacy drawing; returns the
// number of records met.
int64_t walk_legacy(LegacyFile* file);
// Walks every segment of an open drawing, reads every record, tests a point against each
// instance's outline, measures segments, the drawing and every instance anew, and moves one
// layer's records; returns the number of item records met.
int64_t walk_drawing(DF_File* file);

} // namespace dft

#endif
