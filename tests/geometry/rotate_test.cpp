// Tests of rotation and polar geometry: turning points and boxes, polar points, directions,
// ellipse points, wide-line outlines and point sorting. Expected values are worked out by hand.
//
// Two approximations shorten angles slightly: angle * 3.1415926535 / 180 (grid-point turning,
// polar points) and angle / 57.29577951471995 (real-centre and origin turning) both fall short
// of the true angle by a relative 2.86e-11, a quarter turn by 4.5e-11 rad. Rounded results do
// not notice; truncated ones lose a unit wherever the exact result is a whole number that the
// shortfall approaches from the zero side.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/rotate.h"

namespace {

std::string str(DF_Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string str(const DF_Rect& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

bool same(const DF_Rect& a, const DF_Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---------------------------------------------------------------------------------------------
// Turning points

TEST(RotatePoint, AboutAGridPointRounds) {
    const struct {
        DF_Point centre, q;
        int32_t degrees;
        DF_Point want;
    } cases[] = {
        {{0, 0}, {10, 0}, 90, {0, -10}},
        {{0, 0}, {10, 0}, 180, {-10, 0}},
        {{0, 0}, {10, 0}, 270, {0, 10}},
        {{0, 0}, {10, 0}, -90, {0, 10}},
        {{0, 0}, {10, 0}, 0, {10, 0}},
        {{0, 0}, {10, 0}, 45, {7, -7}},
        {{100, 100}, {110, 100}, 90, {100, 90}},
        {{0, 0}, {1, 1}, 90, {1, -1}}, // -0.99999999996 rounds to -1
    };
    for (const auto& c : cases) {
        DF_Point q = c.q;
        EXPECT_EQ(iDF_RotatePoint(c.centre, &q, c.degrees), 1);
        EXPECT_EQ(q, c.want) << str(c.q) << " about " << str(c.centre) << " by " << c.degrees
                             << " gave " << str(q);
    }
}

TEST(RotatePoint, AboutARealCentreTruncates) {
    const struct {
        DF_Point q;
        double cx, cy;
        int32_t degrees;
        DF_Point want;
    } cases[] = {
        {{10, 0}, 0, 0, 90, {0, -10}},
        {{10, 0}, 0, 0, 180, {-10, 0}},
        {{10, 0}, 5.5, 0, 180, {1, 0}},
        {{1, 1}, 0.5, 0.5, 0, {1, 1}},
        // Exactly (1, -1); the short angle leaves y at -0.99999999996, truncated to 0.
        {{1, 1}, 0, 0, 90, {1, 0}},
    };
    for (const auto& c : cases) {
        DF_Point q = c.q;
        EXPECT_EQ(iDF_RotatePointAbout(&q, c.cx, c.cy, c.degrees), 1);
        EXPECT_EQ(q, c.want) << str(c.q) << " about " << c.cx << "," << c.cy << " by "
                             << c.degrees << " gave " << str(q);
    }
}

TEST(RotatePoint, AboutTheOriginTruncates) {
    const struct {
        DF_Point q;
        int32_t degrees;
        DF_Point want;
    } cases[] = {
        {{10, 0}, 90, {0, -10}},
        {{10, 0}, -90, {0, 10}},
        {{7, -3}, 0, {7, -3}},
        {{1, 1}, 90, {1, 0}}, // as about a real centre: -0.99999999996 truncates to 0
        {{100000, 100000}, 90, {100000, -99999}}, // y is -100000 + 4.5e-6
    };
    for (const auto& c : cases) {
        DF_Point q = c.q;
        EXPECT_EQ(iDF_RotatePointAboutOrigin(&q, c.degrees), 1);
        EXPECT_EQ(q, c.want) << str(c.q) << " by " << c.degrees << " gave " << str(q);
    }
}

// ---------------------------------------------------------------------------------------------
// Turning boxes

TEST(RotateBox, AboutItsCentre) {
    const struct {
        DF_Rect box;
        int32_t degrees;
        DF_Rect want;
    } cases[] = {
        // Only (0, 0) and (10, 10) are turned, to (-2e-10, 9.9999999998) and (10.0000000002,
        // 2e-10).
        {{0, 0, 10, 10}, 90, {0, 0, 10, 9}},
        // Exactly (5, 15) and (15, -5); truncation gives (4, 14) and (15, -4).
        {{0, 0, 20, 10}, 90, {4, -4, 15, 14}},
        // Exactly (20, 10) and (0, 0); truncation gives (19, 10) and (0, 0).
        {{0, 0, 20, 10}, 180, {0, 0, 19, 10}},
        // Angle 0 keeps the corners; the box is rebuilt from them.
        {{10, 10, 0, 0}, 0, {0, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        DF_Rect box = c.box;
        EXPECT_EQ(iDF_RotateBoxAboutCentre(&box, c.degrees), 1);
        EXPECT_TRUE(same(box, c.want)) << str(c.box) << " by " << c.degrees << " gave "
                                       << str(box);
    }
}

TEST(RotateBox, AboutTheOrigin) {
    const struct {
        DF_Rect box;
        int32_t degrees;
        DF_Rect want;
    } cases[] = {
        // Corners (0, 10), (20, 10), (20, 0), (0, 0) go to (10, 0), (10, -19), (0, -20), (0, 0).
        {{0, 0, 20, 10}, 90, {0, -20, 10, 0}},
        {{0, 0, 20, 10}, -90, {-10, 0, 0, 20}}, // (x, y) goes to (-y, x)
        // Angle 0 leaves the box as given, even unordered.
        {{10, 10, 0, 0}, 0, {10, 10, 0, 0}},
    };
    for (const auto& c : cases) {
        DF_Rect box = c.box;
        EXPECT_EQ(iDF_RotateBoxAboutOrigin(&box, c.degrees), 1);
        EXPECT_TRUE(same(box, c.want)) << str(c.box) << " by " << c.degrees << " gave "
                                       << str(box);
    }
}

// ---------------------------------------------------------------------------------------------
// Polar points and directions

TEST(RotatePolar, PolarPoint) {
    const struct {
        DF_Point p;
        int32_t distance, degrees;
        DF_Point want;
    } cases[] = {
        {{0, 0}, 12, 90, {0, -12}},   {{0, 0}, 12, 0, {12, 0}},     {{0, 0}, 12, 180, {-12, 0}},
        {{0, 0}, 12, 270, {0, 12}},   {{0, 0}, -12, 0, {-12, 0}},   {{100, 100}, 10, 45, {107, 93}},
        {{5, 5}, 10, 450, {5, -5}},
    };
    for (const auto& c : cases) {
        DF_Point out{};
        EXPECT_EQ(iDF_PolarPoint(c.p, c.distance, c.degrees, &out), 1);
        EXPECT_EQ(out, c.want) << str(c.p) << " " << c.distance << " at " << c.degrees
                               << " gave " << str(out);
    }
}

TEST(RotatePolar, PolarPointTakesARealAngle) {
    // cos 89.5 degrees * 100 = 0.87 rounds to 1 (89 degrees would give 1.75 -> 2).
    DF_Point out{};
    iDF_PolarPointReal({0, 0}, 100, 89.5, &out);
    EXPECT_EQ(out, (DF_Point{1, -100})) << str(out);
    iDF_PolarPointReal({0, 0}, 12, 90.0, &out);
    EXPECT_EQ(out, (DF_Point{0, -12})) << str(out);
}

TEST(RotatePolar, Direction) {
    const struct {
        DF_Point p, q;
        int32_t want;
    } cases[] = {
        {{0, 0}, {0, -5}, 90},  {{0, 0}, {0, 5}, 270},   {{0, 0}, {-5, 0}, 180},
        {{0, 0}, {5, 0}, 0},    {{3, 3}, {3, 3}, 0},     {{0, 0}, {5, -5}, 45},
        {{0, 0}, {-5, 5}, 225}, {{10, 10}, {10, 0}, 90},
        {{0, 0}, {1000, 1}, 0},  // -0.057 rounds to 0, never 360
        {{0, 0}, {100, 1}, 359}, // -0.573 rounds to -1
    };
    for (const auto& c : cases)
        EXPECT_EQ(iDF_Direction(c.p, c.q), c.want) << str(c.p) << "->" << str(c.q);
}

TEST(RotatePolar, RealDirection) {
    // 180 / 3.1415926535 exceeds 180 / pi, so the quarter turns land just beyond -90 and 90.
    double down = iDF_DirectionReal({0, 0}, {0, 5});
    EXPECT_NEAR(down, -90.0, 1e-8);
    EXPECT_LT(down, -90.0);
    double up = iDF_DirectionReal({0, 0}, {0, -5});
    EXPECT_NEAR(up, 90.0, 1e-8);
    EXPECT_GT(up, 90.0);
    // The y difference of a level pair is an integer 0, so straight toward -x is +180.
    EXPECT_NEAR(iDF_DirectionReal({0, 0}, {-5, 0}), 180.0, 1e-8);
    EXPECT_NEAR(iDF_DirectionReal({0, 0}, {-5, 5}), -135.0, 1e-8);
    EXPECT_EQ(iDF_DirectionReal({4, 4}, {4, 4}), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Ellipse points, wide lines, sorting

TEST(RotateEllipse, PointOnTheInscribedEllipse) {
    const struct {
        DF_Rect box;
        int32_t degrees;
        DF_Point want;
    } cases[] = {
        {{0, 0, 10, 6}, 0, {10, 3}},
        {{0, 0, 10, 6}, 90, {5, 0}},
        {{0, 0, 10, 6}, 180, {0, 2}},  // 2.9999999997 truncates
        {{0, 0, 10, 6}, 270, {4, 6}},  // 4.9999999993 truncates
        {{0, 0, 11, 7}, 0, {10, 3}},   // half sizes 5 and 3
        {{-11, -7, 0, 0}, 0, {-1, -4}}, // centre (-6, -4)
        {{-11, -7, 0, 0}, 90, {-5, -7}}, // -5.9999999998 truncates toward zero
        {{-11, -7, 0, 0}, 180, {-11, -4}},
    };
    for (const auto& c : cases) {
        DF_Point out{};
        iDF_EllipsePoint(&c.box, c.degrees, &out);
        EXPECT_EQ(out, c.want) << str(c.box) << " at " << c.degrees << " gave " << str(out);
    }
}

TEST(RotateWideLine, Outline) {
    const struct {
        DF_Point a, b;
        int32_t width;
        DF_Point want[4];
    } cases[] = {
        {{0, 0}, {0, 10}, 4, {{2, 0}, {2, 10}, {-2, 10}, {-2, 0}}},
        {{0, 10}, {0, 0}, 4, {{-2, 10}, {-2, 0}, {2, 0}, {2, 10}}},
        {{0, 0}, {10, 0}, 4, {{0, -2}, {10, -2}, {10, 2}, {0, 2}}},
        {{10, 0}, {0, 0}, 5, {{10, 2}, {0, 2}, {0, -2}, {10, -2}}}, // half width 2
        // Direction 45; offsets of 5 at 135 and -45 round to (-4, -4) and (4, 4).
        {{0, 0}, {10, -10}, 10, {{-4, -4}, {6, -14}, {14, -6}, {4, 4}}},
    };
    for (const auto& c : cases) {
        DF_Point got[4] = {};
        EXPECT_EQ(iDF_WideLineOutline(c.a, c.b, c.width, got), 1);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(got[i], c.want[i]) << str(c.a) << "-" << str(c.b) << " corner " << i
                                         << " " << str(got[i]);
    }
}

TEST(RotateSort, SortPoints) {
    const struct {
        const char* name;
        std::vector<DF_Point> in;
        int axis;
        std::vector<DF_Point> want;
    } cases[] = {
        {"by x, duplicate dropped", {{3, 1}, {1, 2}, {1, 2}, {5, 0}}, 0, {{1, 2}, {3, 1}, {5, 0}}},
        {"by y", {{3, 1}, {1, 2}, {5, 0}}, 1, {{5, 0}, {3, 1}, {1, 2}}},
        // The exchange order decides among equal keys: (2, 1) and (2, 2) end up swapped.
        {"equal keys", {{2, 1}, {2, 2}, {1, 0}}, 0, {{1, 0}, {2, 2}, {2, 1}}},
        {"other axis: no sorting", {{4, 4}, {4, 4}, {1, 1}}, 2, {{4, 4}, {1, 1}}},
        {"only the first pair is checked", {{1, 1}, {2, 2}, {2, 2}}, 0, {{1, 1}, {2, 2}, {2, 2}}},
        {"one point", {{1, 1}}, 0, {{1, 1}}},
        {"no points", {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DF_Point> pts = c.in;
        int n = iDF_SortPoints(static_cast<int>(pts.size()), pts.data(), c.axis);
        ASSERT_EQ(n, static_cast<int>(c.want.size()));
        for (int i = 0; i < n; i++) EXPECT_EQ(pts[i], c.want[i]) << i << " " << str(pts[i]);
    }
}

} // namespace
