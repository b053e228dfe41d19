// tests/support/shapes_drawing.cpp -- the drawing described in shapes_drawing.h.
#include "tests/support/shapes_drawing.h"

#include "tests/support/legacy_builder.h"

namespace dft {

// Builds the drawing as three segments on one builder, which turns them into bytes at the end.
// Attribute records act on the shapes that follow them in the same segment, so moving a record can
// change the picture. Instances refer to their symbol by the name given to its segment.
std::vector<uint8_t> build_shapes_drawing() {
    constexpr int kTextHeight = 22, kTextWidth = 23, kColor = 24, kLineWeight = 26;
    LegacyBuilder b(LegacyVersion::V10);
    b.property("$name", "Shapes")
        .property("$limits.left", "0")
        .property("$limits.top", "0")
        .property("$limits.right", "400")
        .property("$limits.bottom", "300");

    const size_t mark = b.segment("MARK", 4);
    b.add(mark, {lattr16(kLineWeight, 2), lline(0, 0, 20, 0), lline(0, 0, 0, 20)});

    const size_t shapes = b.segment("SHAPES", 3, 1);
    // The circle stands before the first fill record, so it stays unfilled. It spans x 60 to 140
    // and y 80 to 160, clear of the box from x 220.
    b.add(shapes, {lattr16(kColor, 4), lattr16(kLineWeight, 3), lline(20, 30, 180, 30),
                   lcircle(100, 120, 40), lfill(1, 2), lbox(6, 220, 60, 320, 140), lfill(0, 15),
                   lattr16(kColor, 0), lattr16(kTextHeight, 30), lattr16(kTextWidth, 16),
                   ltext(40, 260, "HELLO"), linstance(300, 200, 0, "MARK"),
                   lline(20, 200, 180, 200).hidden()});

    const size_t extra = b.segment("EXTRA", 3);
    b.add(extra, {lattr16(kColor, 1), lpoint(380, 20), larc(350, 260, 20, 0, 90),
                  lquad({330, 60, 390, 60, 390, 100, 330, 100}, 0),
                  lkind36(1, 330, 120, 390, 120, 0, 0, 0, 2, 0), lbox(7, 330, 150, 390, 180),
                  lbox(9, 330, 190, 390, 210), linstance(250, 250, 90, "MARK")});
    return b.build();
}

} // namespace dft
