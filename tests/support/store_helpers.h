// tests/support/store_helpers.h -- small helpers for tests of the store: a fresh drawing on disk,
// raw records placed through the block layer, streams read back as kinds, and a flush to disk.
#ifndef DF_TESTS_SUPPORT_STORE_HELPERS_H
#define DF_TESTS_SUPPORT_STORE_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "df/df_internal.h"

namespace dft {

// Writes the empty-drawing skeleton at `path` and opens it read-write.
DF_File* open_new_drawing(const std::string& path);

// Places a record of `kind` of `size` bytes through the segment's write mode and fills its
// header word and the given words from word 1 on. Returns its word offset (0: no room).
int32_t put_record(DF_Segment* seg, int kind, uint32_t size, const std::vector<int32_t>& words = {});
// A point record (kind 4) at (x, y); a state record of `kind` with value `v`.
int32_t put_point(DF_Segment* seg, int32_t x, int32_t y);
int32_t put_state(DF_Segment* seg, int kind, int32_t v);

// The kinds a walk of DF_NextPrimitive meets, the final 2 included.
std::vector<int> walk_kinds(DF_Segment* seg);
// The x of every point record a walk meets, in order.
std::vector<int32_t> walk_points(DF_Segment* seg);
// The record stream of `seg`, every record's bytes in stream order (links left out, the end
// record included).
std::vector<std::vector<uint8_t>> stream_records(DF_Segment* seg);

// Brings the entries and block segments up to date and writes the image to `file`'s own path.
bool flush_drawing(DF_File* file);

} // namespace dft

#endif
