// tests/support/damaged_drawings.h -- small drawings of either format with damage planted where
// a test wants it: for the checks of the reading layer and of the Python module.
#ifndef DF_TESTS_SUPPORT_DAMAGED_DRAWINGS_H
#define DF_TESTS_SUPPORT_DAMAGED_DRAWINGS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/df_fixtures.h"
#include "tests/support/legacy_builder.h"

namespace dft {

// A legacy drawing: layer "L" of three records (a line, `middle`, a circle) and a symbol "S"
// holding a line.
LegacyBuilder small_layer_drawing(LRec middle = ltext(5, 5, "T"));

// small_layer_drawing() with record 1 of the layer turned into a link record to `target` (a
// function of the record's own offset).
std::vector<uint8_t> link_from_middle(std::function<uint32_t(uint32_t)> target);

// A current-format drawing: "segments", a layer "L" whose stream (from word 512) holds a line
// and then whatever `tail` puts at word 519 (the line's word offset is passed).
std::vector<uint8_t> current_layer(std::function<void(DfImage&, int32_t)> tail);

} // namespace dft

#endif
