// tests/support/sample_plan.cpp -- a five-room house of 576 by 432 units on a 720 by 540 page.
#include "tests/support/sample_plan.h"

#include "tests/support/legacy_builder.h"

namespace dft {

namespace {

// Attribute record kinds.
constexpr int kTextHeight = 22;
constexpr int kTextWidth = 23;
constexpr int kColor = 24;
constexpr int kLineWeight = 26;
constexpr int kTextAngle = 35;

// Outer faces of the exterior walls; the walls are 6 thick, interior walls 4.
constexpr int16_t kLeft = 72, kTop = 54, kRight = 648, kBottom = 486;
constexpr int16_t kWall = 6;

void rectangle(LegacyBuilder& b, size_t seg, int16_t l, int16_t t, int16_t r, int16_t bo) {
    b.add(seg, {lline(l, t, r, t), lline(r, t, r, bo), lline(r, bo, l, bo), lline(l, bo, l, t)});
}

// 45-degree hatch across the four exterior wall bands, one stroke every 6 units.
void hatch_exterior(LegacyBuilder& b, size_t seg) {
    const int16_t it = kTop + kWall, ib = kBottom - kWall;
    const int16_t il = kLeft + kWall, ir = kRight - kWall;
    for (int16_t x = kLeft; x + kWall <= kRight; x += kWall) {
        b.add(seg, lline(x, it, static_cast<int16_t>(x + kWall), kTop));
        b.add(seg, lline(x, kBottom, static_cast<int16_t>(x + kWall), ib));
    }
    for (int16_t y = it; y + kWall <= ib; y += kWall) {
        b.add(seg, lline(kLeft, static_cast<int16_t>(y + kWall), il, y));
        b.add(seg, lline(ir, static_cast<int16_t>(y + kWall), kRight, y));
    }
}

} // namespace

std::vector<uint8_t> build_sample_plan() {
    LegacyBuilder b(LegacyVersion::V10);
    b.header_tag("PLAN");

    b.property("$name", "Sample floor plan")
        .property("$units", "english")
        .property("$limits.left", "0")
        .property("$limits.top", "0")
        .property("$limits.right", "720")
        .property("$limits.bottom", "540")
        .property("$grid", "1")
        .property("$grid.x", "12")
        .property("$grid.y", "12")
        .property("$background", "15")
        .property("$wallwidth", "6");

    // Door of width 30, hinge at (0, 30): the open leaf stands up to (0, 0), the swing runs
    // from there down to (30, 30) on the threshold.
    const size_t door = b.segment("DOOR", 4);
    b.add(door, {lattr16(kLineWeight, 1), lline(0, 30, 0, 0), lattr16(kLineWeight, 0),
                 larc(0, 30, 30, 0, 90), lline(0, 30, 30, 30)});

    const size_t walls = b.segment("WALLS", 3, 1);
    b.add(walls, {lattr16(kColor, 0), lattr16(kLineWeight, 2)});
    rectangle(b, walls, kLeft, kTop, kRight, kBottom);
    rectangle(b, walls, kLeft + kWall, kTop + kWall, kRight - kWall, kBottom - kWall);
    b.add(walls, {lattr16(kLineWeight, 1),
                  // west / east divide
                  lline(330, 60, 330, 480), lline(334, 60, 334, 480),
                  // living room / kitchen
                  lline(78, 260, 330, 260), lline(78, 264, 330, 264),
                  // bath and bedroom 2 / bedroom 1
                  lline(334, 220, 642, 220), lline(334, 224, 642, 224),
                  // bath / bedroom 2
                  lline(490, 60, 490, 220), lline(494, 60, 494, 220)});
    b.add(walls, {lattr16(kColor, 8), lattr16(kLineWeight, 0)});
    hatch_exterior(b, walls);
    b.add(walls,
          {lattr16(kColor, 0), linstance(150, 450, 0, "DOOR"), // front door, into the kitchen
           linstance(200, 230, 0, "DOOR"),                     // living room / kitchen
           linstance(304, 130, 90, "DOOR"),                    // bath, threshold on x = 334
           linstance(560, 190, 0, "DOOR")});                   // bedroom 2

    const size_t rooms = b.segment("ROOMS", 3);
    b.add(rooms, {lattr16(kColor, 1), lattr16(kTextHeight, 12), lattr16(kTextWidth, 8),
                  ltext(160, 160, "LIVING"), ltext(170, 380, "KITCHEN"), ltext(390, 140, "BATH"),
                  ltext(530, 140, "BEDROOM 2"), ltext(450, 350, "BEDROOM 1"), lattr16(kColor, 0),
                  ltext(330, 40, "48 FT"), lattr16(kTextAngle, 270), ltext(40, 230, "36 FT"),
                  lattr16(kTextAngle, 0), lattr16(kTextHeight, 18), lattr16(kTextWidth, 12),
                  ltext(72, 520, "SAMPLE FLOOR PLAN")});

    return b.build();
}

} // namespace dft
