// Tests of the numeric helpers: the rounding rule, guarded scalar functions, the placement
// transform and the integer segment tests. Expected values are worked out by hand from the
// documented rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "geometry/numeric.h"

namespace {

// The ends at which rounding and truncation saturate: 3e9 gives 2147483647 and -3e9 gives
// -2147483648. Mapped points stop elsewhere, at 2147483646 on either side, so these constants do
// not fit the transform tests.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Used only in failure messages; no expectation depends on its wording.
std::string str(DF_Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// A return other than 1 is recorded as a failure, but the test goes on with the point, which
// starts as (0, 0) so that it has a defined value. A fatal ASSERT cannot be used here, because it
// needs a function that returns void.
DF_Point map(const DF_Transform& t, DF_Point p) {
    DF_Point out{};
    EXPECT_EQ(iDF_TransformPoint(&t, p, &out), 1);
    return out;
}

// The return value must be 1 even for a transform that cannot be undone: the flattened and
// quarter-turn cases pass through here too, and only the resulting point shows what became of
// them.
DF_Point unmap(const DF_Transform& t, DF_Point p) {
    DF_Point out{};
    EXPECT_EQ(iDF_InverseTransformPoint(&t, p, &out), 1);
    return out;
}

// The return value of the init call is not looked at here, since InitIsTheIdentity checks it along
// with every field.
DF_Transform identity() {
    DF_Transform t{};
    iDF_TransformInit(&t);
    return t;
}

// ---------------------------------------------------------------------------------------------
// Scalars

TEST(NumericScalar, RoundSendsExactHalvesTowardMinusInfinity) {
    // The expected values follow ceil(v - 0.5): 2.5 gives ceil(2.0) = 2, -2.5 gives ceil(-3.0) =
    // -3 and 2.6 gives ceil(2.1) = 3. std::lround would differ on the positive halves, sending 2.5
    // to 3 and 0.5 to 1.
    const struct {
        double v;
        int32_t want;
    } cases[] = {
        {2.5, 2},   {-2.5, -3}, {0.5, 0},    {-0.5, -1}, {2.6, 3},   {2.4, 2},
        {-2.6, -3}, {-2.4, -2}, {2.4999, 2}, {-0.0, 0},  {3.0, 3},   {-3.0, -3},
        // Outside the int32 range the result saturates instead of converting out of range.
        {3e9, kMax}, {-3e9, kMin}, {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(iDF_Round(c.v), c.want) << c.v;
}

// The negative rows separate this from the other conversions: -2.9 gives -2, where both floor and
// iDF_Round give -3, and -0.5 gives 0, where iDF_Round gives -1.
TEST(NumericScalar, TruncateGoesTowardZeroAndSaturates) {
    const struct {
        double v;
        int32_t want;
    } cases[] = {{2.9, 2}, {-2.9, -2}, {-0.5, 0}, {3e9, kMax}, {-3e9, kMin}};
    for (const auto& c : cases) EXPECT_EQ(iDF_Truncate(c.v), c.want) << c.v;
}

TEST(NumericScalar, GuardedSqrtAndAtan2) {
    // The root is taken of the magnitude, so -9 gives 3 and not the NaN that std::sqrt returns for
    // a negative argument.
    EXPECT_DOUBLE_EQ(iDF_SqrtAbs(16.0), 4.0);
    EXPECT_DOUBLE_EQ(iDF_SqrtAbs(-9.0), 3.0);
    // The comparison is exact, but 0.0 and -0.0 compare equal, so the sign of a zero result is
    // left open.
    EXPECT_EQ(iDF_Atan2(0.0, 0.0), 0.0);
    EXPECT_EQ(iDF_Atan2(-0.0, -0.0), 0.0); // atan2 itself would give -pi here
    EXPECT_DOUBLE_EQ(iDF_Atan2(1.0, 0.0), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(iDF_Atan2(-1.0, 0.0), -std::numbers::pi / 2);
    // y comes first, as in std::atan2. A positive zero y with a negative x gives +pi; the two
    // sides of the cut differ only by the sign of that zero.
    EXPECT_DOUBLE_EQ(iDF_Atan2(0.0, -1.0), std::numbers::pi);
}

TEST(NumericScalar, DistanceIsRounded) {
    // The first rows have exact roots and show that neither the order of the points nor negative
    // coordinates matter. The two inexact ones pin the rounding from both sides: 2.24 must go down
    // to 2, which excludes rounding up, and 3.61 must go up to 4, which excludes truncation.
    const struct {
        int32_t x1, y1, x2, y2, want;
    } cases[] = {
        {0, 0, 3, 4, 5}, {3, 4, 0, 0, 5}, {-3, -4, 0, 0, 5},
        {0, 0, 1, 2, 2},  // sqrt 5 = 2.24
        {0, 0, 2, 3, 4},  // sqrt 13 = 3.61
        {7, 7, 7, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iDF_Distance(c.x1, c.y1, c.x2, c.y2), c.want)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

// ---------------------------------------------------------------------------------------------
// Transform

TEST(NumericTransform, InitIsTheIdentity) {
    // Every field starts at 9, a value the identity has nowhere, so a field that the init call
    // fails to set shows up in the checks below.
    DF_Transform t{9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(iDF_TransformInit(&t), 1);
    EXPECT_EQ(t.m11, 1.0);
    EXPECT_EQ(t.m22, 1.0);
    EXPECT_EQ(t.m12, 0.0);
    EXPECT_EQ(t.m21, 0.0);
    EXPECT_EQ(t.tx, 0.0);
    EXPECT_EQ(t.ty, 0.0);
    EXPECT_EQ(t.rotation_total, 0);
    EXPECT_EQ(map(t, {7, -3}), (DF_Point{7, -3}));
}

TEST(NumericTransform, RotationIsNormalisedAndTurnsInTheDrawingSense) {
    // Whole turns are taken off and negative angles lifted: 450 becomes 90, and -450 becomes -90
    // and then 270. Exactly 360 is kept, while -360 and 720 end at 0. With y growing downward, 90
    // takes (10, 0) up to (0, -10). The 30 degree row rounds (86.6, -50) to (87, -50).
    const struct {
        int32_t degrees;
        int32_t total;
        DF_Point in;
        DF_Point want;
    } cases[] = {
        {90, 90, {10, 0}, {0, -10}},   {450, 90, {10, 0}, {0, -10}},
        {180, 180, {10, 0}, {-10, 0}}, {270, 270, {0, 10}, {-10, 0}},
        {-90, 270, {10, 0}, {0, 10}},  {-450, 270, {10, 0}, {0, 10}},
        {360, 360, {10, 0}, {10, 0}},  {30, 30, {100, 0}, {87, -50}},
        // Reduced to 0: nothing is composed.
        {0, 0, {10, 0}, {10, 0}},      {-360, 0, {10, 0}, {10, 0}},
        {720, 0, {10, 0}, {10, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        DF_Transform t = identity();
        EXPECT_EQ(iDF_TransformRotate(&t, c.degrees), 1);
        EXPECT_EQ(t.rotation_total, c.total);
        EXPECT_EQ(map(t, c.in), c.want) << str(map(t, c.in));
        // With a total of 0 the matrix must be untouched, so m12 is compared exactly. The 360 row
        // is left out because it does go through the sine and keeps a tiny remainder there.
        if (c.total == 0) {
            EXPECT_EQ(t.m12, 0.0);
        }
    }
}

TEST(NumericTransform, FullTurnGoesThroughSineAndCosine) {
    DF_Transform t = identity();
    iDF_TransformRotate(&t, 360);
    // 360 * 0.01745329252 overshoots 2 pi by 2.04e-11, so the sine is that small, not 0.
    EXPECT_NEAR(t.m12, 2.04e-11, 1e-13);
    // The two sine entries carry opposite signs. The tolerance of 1e-13 is far below the expected
    // 2.04e-11, so a plain 0 in either entry would fail.
    EXPECT_NEAR(t.m21, -2.04e-11, 1e-13);
}

// The angle -90 is normalised to 270 before it is added, so the total is 90 + 270 = 360 and not 0.
// The mapped point is still back at its start, since rounding hides the small errors of the two
// turns.
TEST(NumericTransform, TotalSumsTheComposedAngles) {
    DF_Transform t = identity();
    iDF_TransformRotate(&t, 90);
    iDF_TransformRotate(&t, -90);
    EXPECT_EQ(t.rotation_total, 360);
    EXPECT_EQ(map(t, {10, 0}), (DF_Point{10, 0}));
}

TEST(NumericTransform, NewestStepAppliesFirst) {
    DF_Transform t = identity();
    iDF_TransformScale(&t, 2, 3);
    EXPECT_EQ(map(t, {5, 5}), (DF_Point{10, 15}));
    // Traced for (5, 5): moving gives (6, 6), and scaling by 2 and 3 gives (12, 18). If the
    // translation came last, the result would be (11, 16).
    iDF_TransformTranslate(&t, 1, 1); // translated first, then scaled
    EXPECT_EQ(map(t, {5, 5}), (DF_Point{12, 18}));

    // The turn was added last and so acts first: (10, 0) goes to (0, -10), and the move by 100
    // then gives (100, -10).
    DF_Transform moved_then_turned = identity();
    iDF_TransformTranslate(&moved_then_turned, 100, 0);
    iDF_TransformRotate(&moved_then_turned, 90);
    EXPECT_EQ(map(moved_then_turned, {10, 0}), (DF_Point{100, -10}));

    // The same two steps added the other way round: (10, 0) moves to (110, 0) and is then turned
    // to (0, -110).
    DF_Transform turned_then_moved = identity();
    iDF_TransformRotate(&turned_then_moved, 90);
    iDF_TransformTranslate(&turned_then_moved, 100, 0);
    EXPECT_EQ(map(turned_then_moved, {10, 0}), (DF_Point{0, -110}));
}

TEST(NumericTransform, MappedCoordinatesAreClamped) {
    DF_Transform t = identity();
    iDF_TransformScale(&t, 3, 3);
    // Three times 1000000000 is outside the int32 range. The clamp is symmetric and stops one
    // short of the largest int32, unlike iDF_Round, which goes to the very ends.
    EXPECT_EQ(map(t, {1000000000, -1000000000}), (DF_Point{2147483646, -2147483646}));
    iDF_TransformRotate(&t, 30);
    // The turn acts before the scaling: x becomes about 866025404 and then 2.6e9, which is
    // clamped. y stays within range at about -1.5e9, so only x is of interest.
    EXPECT_EQ(map(t, {1000000000, 0}).x, 2147483646);
}

TEST(NumericTransform, InverseMapping) {
    DF_Transform t = identity();
    iDF_TransformTranslate(&t, 10, 20);
    iDF_TransformScale(&t, 2, 4);
    // Scaling acts first, giving (100, 200), and the translation then adds (10, 20). The inverse
    // has to undo these in the opposite order to get back to (50, 50).
    EXPECT_EQ(map(t, {50, 50}), (DF_Point{110, 220}));
    EXPECT_EQ(unmap(t, {110, 220}), (DF_Point{50, 50}));

    // A scale of 0 wipes out x, so no original x can be recovered and 0 is given. The y axis is
    // independent of it and still maps back to 7.
    DF_Transform flat = identity();
    iDF_TransformScale(&flat, 0, 1);
    EXPECT_EQ(unmap(flat, {5, 7}), (DF_Point{0, 7}));

    // (87, -50) is (100, 0) turned by 30 and rounded; the inverse finds x = 100.34, y = 0.2.
    DF_Transform turned = identity();
    iDF_TransformRotate(&turned, 30);
    EXPECT_EQ(unmap(turned, {87, -50}), (DF_Point{100, 0}));

    // A quarter turn leaves m22 = 0: such a transform has no inverse and gives (0, 0).
    DF_Transform quarter = identity();
    iDF_TransformRotate(&quarter, 90);
    EXPECT_EQ(unmap(quarter, {0, -10}), (DF_Point{0, 0}));
}

TEST(NumericTransform, ExtentsMapCornerByCornerWithoutNormalising) {
    DF_Transform t = identity();
    iDF_TransformScale(&t, -1, 1);
    DF_Rect r{0, 0, 10, 5};
    // Source and target are the same rectangle, so the call must also work in place.
    EXPECT_EQ(iDF_TransformExtents(&t, &r, &r), 1);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    // The mirrored right edge lies left of the left edge and stays there. Keeping each corner in
    // its own place is what lets the inverse below restore the original box; sorting the edges
    // would lose the mirroring.
    EXPECT_EQ(r.right, -10);
    EXPECT_EQ(r.bottom, 5);
    EXPECT_EQ(iDF_InverseTransformExtents(&t, &r, &r), 1);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 5);
}

TEST(NumericTransform, Lengths) {
    DF_Transform mirrored = identity();
    iDF_TransformScale(&mirrored, 1, -1);
    // A length is measured by mapping (0, 10), which the mirroring sends to (0, -10). The inverse
    // direction returns the magnitude instead.
    EXPECT_EQ(iDF_TransformLength(&mirrored, 10), -10); // forward length keeps its sign
    EXPECT_EQ(iDF_InverseTransformLength(&mirrored, 10), 10);
    EXPECT_EQ(iDF_TransformLength(&mirrored, 0), 0);
    EXPECT_EQ(iDF_InverseTransformLength(&mirrored, 0), 0);

    DF_Transform stretched = identity();
    iDF_TransformScale(&stretched, 2, 3);
    EXPECT_EQ(iDF_TransformLength(&stretched, 10), 30); // measured along y
    EXPECT_EQ(iDF_InverseTransformLength(&stretched, 30), 10);

    // Turned by 30 and doubled: (0, 10) maps to (10, 17.32) -> (10, 17), 19.72 from the origin;
    // (0, 20) maps back to (-5, 8.66) -> (-5, 9), 10.30 from the origin.
    DF_Transform turned = identity();
    iDF_TransformRotate(&turned, 30);
    iDF_TransformScale(&turned, 2, 2);
    EXPECT_EQ(iDF_TransformLength(&turned, 10), 20);
    EXPECT_EQ(iDF_InverseTransformLength(&turned, 20), 10);
}

// ---------------------------------------------------------------------------------------------
// Segment tests

TEST(NumericSegment, OrderPoints) {
    // The smaller x comes first and y decides only between equal x: (1, 9) stays ahead of (5, 0)
    // although its y is larger. Identical points are not swapped and return 0.
    const struct {
        DF_Point p, q;
        int swapped;
    } cases[] = {
        {{5, 0}, {1, 0}, 1}, {{1, 5}, {1, 2}, 1}, {{1, 2}, {1, 5}, 0},
        {{1, 9}, {5, 0}, 0}, {{3, 3}, {3, 3}, 0},
    };
    for (const auto& c : cases) {
        // The points are exchanged in place, so each row works on copies and the constant table
        // keeps the originals for the comparison.
        DF_Point p = c.p;
        DF_Point q = c.q;
        EXPECT_EQ(iDF_OrderPoints(&p, &q), c.swapped) << str(c.p) << str(c.q);
        EXPECT_EQ(p, c.swapped ? c.q : c.p);
        EXPECT_EQ(q, c.swapped ? c.p : c.q);
    }
}

TEST(NumericSegment, BoxesAndSlopes) {
    EXPECT_EQ(iDF_PointInBox(5, 5, 0, 0, 10, 10), 1);
    EXPECT_EQ(iDF_PointInBox(10, 10, 0, 0, 10, 10), 1);
    EXPECT_EQ(iDF_PointInBox(5, 5, 0, 10, 10, 0), 1); // y range in either order
    EXPECT_EQ(iDF_PointInBox(5, 5, 10, 0, 0, 10), 0); // x range in stored order only
    EXPECT_EQ(iDF_PointInBox(11, 5, 0, 0, 10, 10), 0);

    DF_Rect r{};
    // The two corners are given crosswise, (10, 0) and (0, 5), and the box must still come out
    // with its edges in ascending order.
    iDF_MakeExtents(10, 0, 0, 5, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 5);

    // The start value 99 shows that the slope is written even when there is none. A vertical pair
    // and a level pair both store 0, so only the return value tells them apart.
    double m = 99.0;
    EXPECT_EQ(iDF_Slope({2, 0}, {2, 8}, &m), 0);
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(iDF_Slope({0, 3}, {8, 3}, &m), 1);
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(iDF_Slope({0, 0}, {4, 2}, &m), 1);
    EXPECT_EQ(m, 0.5);
    EXPECT_EQ(iDF_Slope({0, 0}, {-4, 2}, &m), 1);
    EXPECT_EQ(m, -0.5);
}

TEST(NumericSegment, NearlyEqualIsRelativeToTheFirstValue) {
    // The tolerance is 5 percent of the magnitude of the first value: for 100 it is 5, so 104 is
    // close and 106 is not. For a first value of 0 it shrinks to 0, and even 1e-9 is too far away,
    // while an exact match still counts.
    const struct {
        double a, b;
        int want;
    } cases[] = {
        {100, 104, 1}, {104, 100, 1}, {100, 106, 0}, {-100, -104, 1},
        {0, 0, 1},     {0, 1e-9, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(iDF_NearlyEqual(c.a, c.b, 0.05), c.want) << c.a << " " << c.b;
}

TEST(NumericSegment, SameSegmentInEitherDirection) {
    EXPECT_EQ(iDF_SameSegment(1, 2, 3, 4, 1, 2, 3, 4), 1);
    EXPECT_EQ(iDF_SameSegment(1, 2, 3, 4, 3, 4, 1, 2), 1);
    // The same x and y values occur in both segments, but paired differently, so whole end points
    // have to match and not single coordinates.
    EXPECT_EQ(iDF_SameSegment(1, 2, 3, 4, 3, 2, 1, 4), 0);
    EXPECT_EQ(iDF_SameSegment(1, 2, 3, 4, 1, 2, 3, 5), 0);
}

TEST(NumericSegment, PointOnSegment) {
    // For a slanted segment the line's y at the given x is truncated and must equal the point's y,
    // so one y fits per x. The x range is a separate condition: at x = 11 the line gives 5.5,
    // truncated to 5, and the point is still refused.
    const struct {
        int32_t x, y;
        DF_Point p1, p2;
        int want;
    } cases[] = {
        {4, 2, {0, 0}, {10, 5}, 1},
        {4, 2, {10, 5}, {0, 0}, 1},   // ends in either order
        {5, 2, {0, 0}, {10, 5}, 1},   // 2.5 truncates to 2
        {5, 3, {0, 0}, {10, 5}, 0},
        {11, 5, {0, 0}, {10, 5}, 0},  // beyond the end on the same line
        {5, -2, {0, 0}, {10, -5}, 1}, // -2.5 truncates toward zero
        {5, -3, {0, 0}, {10, -5}, 0},
        {5, 3, {0, 3}, {10, 3}, 1},   // horizontal
        {5, 4, {0, 3}, {10, 3}, 0},
        {11, 3, {0, 3}, {10, 3}, 0},
        {2, 5, {2, 10}, {2, 0}, 1},   // vertical
        {2, 11, {2, 10}, {2, 0}, 0},
        {3, 5, {2, 10}, {2, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iDF_PointOnSegment(c.x, c.y, c.p1, c.p2), c.want)
            << c.x << "," << c.y << " on " << str(c.p1) << str(c.p2);
}

TEST(NumericSegment, SegmentHitsCell) {
    // A cell reaches half a unit to each side of its point, so column 5 runs from 4.5 to 5.5 and
    // cell (5, 1) covers y from 0.5 to 1.5. The direction in which the segment is given makes no
    // difference.
    const struct {
        int32_t x, y;
        DF_Point p1, p2;
        int want;
    } cases[] = {
        {2, 5, {2, 0}, {2, 10}, 1},  {3, 5, {2, 0}, {2, 10}, 0}, // vertical
        {5, 3, {10, 3}, {0, 3}, 1},  {5, 4, {0, 3}, {10, 3}, 0}, // horizontal
        {5, 5, {0, 0}, {10, 10}, 1},
        // The 45-degree line meets cell (5, 6) only at its corner (5.5, 5.5).
        {5, 6, {0, 0}, {10, 10}, 0},
        {11, 11, {0, 0}, {10, 10}, 0}, // outside the x range
        // Slope 0.3: y runs from 1.35 to 1.65 across column 5, through cells (5, 1) and (5, 2).
        {5, 1, {0, 0}, {10, 3}, 1},  {5, 2, {10, 3}, {0, 0}, 1}, {5, 3, {0, 0}, {10, 3}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iDF_SegmentHitsCell(c.x, c.y, c.p1, c.p2), c.want)
            << c.x << "," << c.y << " by " << str(c.p1) << str(c.p2);
}

TEST(NumericSegment, Intersection) {
    // A point that the function is not expected to return. For DF_SEGS_APART the output must still
    // hold it afterwards, which shows that the function leaves the point alone.
    const DF_Point kUnset{-999, -999};
    // The return code speaks of the endless lines, on_both of the segments: two lines may cross at
    // (5, 5) while neither segment reaches that far. In the collinear rows the point is the end of
    // the second segment that comes first by x, then y, such as (2, 5) for (2, 20)-(2, 5).
    const struct {
        const char* name;
        DF_Point a1, a2, b1, b2;
        int rc;
        DF_Point at;
        int on_both;
    } cases[] = {
        {"crossing diagonals", {0, 0}, {10, 10}, {0, 10}, {10, 0}, DF_SEGS_CROSS, {5, 5}, 1},
        {"lines cross beyond both", {0, 0}, {2, 2}, {10, 0}, {8, 2}, DF_SEGS_CROSS, {5, 5}, 0},
        {"parallel horizontals", {0, 0}, {10, 0}, {0, 5}, {10, 5}, DF_SEGS_APART, kUnset, 0},
        {"single point", {3, 3}, {3, 3}, {0, 0}, {10, 10}, DF_SEGS_APART, kUnset, 0},
        {"overlapping verticals", {2, 0}, {2, 10}, {2, 20}, {2, 5}, DF_SEGS_COLLINEAR, {2, 5}, 1},
        {"verticals on one line, apart", {2, 0}, {2, 3}, {2, 5}, {2, 20}, DF_SEGS_COLLINEAR,
         {2, 5}, 0},
        {"verticals on two lines", {2, 0}, {2, 10}, {3, 0}, {3, 10}, DF_SEGS_APART, kUnset, 0},
        {"overlapping horizontals", {0, 4}, {10, 4}, {20, 4}, {5, 4}, DF_SEGS_COLLINEAR, {5, 4},
         1},
        {"vertical and horizontal", {5, 0}, {5, 10}, {0, 3}, {10, 3}, DF_SEGS_CROSS, {5, 3}, 1},
        {"vertical and slanted", {4, 0}, {4, 10}, {0, 0}, {10, 5}, DF_SEGS_CROSS, {4, 2}, 1},
        {"slanted and short vertical", {0, 0}, {10, 5}, {4, 0}, {4, 1}, DF_SEGS_CROSS, {4, 2}, 0},
        // Slopes 1 and 1.05 count as parallel; the second starts where the first ends.
        {"nearly parallel, shared end", {0, 0}, {10, 10}, {10, 10}, {30, 31}, DF_SEGS_COLLINEAR,
         {10, 10}, 1},
        {"one line, overlapping", {0, 0}, {10, 10}, {20, 20}, {5, 5}, DF_SEGS_COLLINEAR, {5, 5}, 1},
        {"parallel slanted lines", {0, 0}, {10, 10}, {0, 5}, {10, 15}, DF_SEGS_APART, kUnset, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DF_Point at = kUnset;
        // Unlike the point, this flag must be written in every case; 7 is neither of the expected
        // values, so an unset flag fails.
        int on_both = 7;
        EXPECT_EQ(iDF_SegmentIntersection(c.a1, c.a2, c.b1, c.b2, &at, &on_both), c.rc);
        EXPECT_EQ(at, c.at) << str(at);
        EXPECT_EQ(on_both, c.on_both);
    }
}

TEST(NumericSegment, PerpendicularFoot) {
    // The foot is truncated but the distance is rounded and has no sign: points on either side of
    // the vertical both give 5. For (1, 8) the foot lies at 50 / 125 = 0.4 of the way along (10,
    // 5), which is (4, 2).
    const struct {
        DF_Point a, b, p;
        DF_Point foot;
        int32_t distance;
    } cases[] = {
        {{0, 0}, {0, 10}, {5, 3}, {0, 3}, 5},
        {{0, 0}, {0, 10}, {-5, 3}, {0, 3}, 5},
        {{0, 2}, {10, 2}, {4, -6}, {4, 2}, 8},
        {{0, 0}, {10, 10}, {0, 10}, {5, 5}, 7},   // 7.07
        {{0, 0}, {10, 5}, {1, 8}, {4, 2}, 7},     // sqrt 45 = 6.71
        // The foot (-3.5, -3.5) truncates toward zero; the distance 4.95 is from the real foot.
        {{0, 0}, {10, 10}, {-7, 0}, {-3, -3}, 5},
    };
    for (const auto& c : cases) {
        DF_Point foot{};
        EXPECT_EQ(iDF_PerpendicularFoot(c.a, c.b, c.p, &foot), c.distance) << str(c.p);
        EXPECT_EQ(foot, c.foot) << str(c.p) << " foot " << str(foot);
    }
}

TEST(NumericSegment, SnapDirection) {
    // Halves are taken in integers: half of 11 is 5, so dy = 5 is not below it, though it would be
    // below 5.5. A diagonal uses the larger difference on both axes and keeps the signs, so (-7,
    // 6) becomes (-7, 7).
    const struct {
        DF_Point p, q, want;
    } cases[] = {
        {{0, 0}, {10, 2}, {10, 0}},   // flat: horizontal
        {{0, 0}, {11, 4}, {11, 0}},
        {{0, 0}, {11, 5}, {11, 11}},  // |dy| = |dx| / 2 is no longer below it: diagonal
        {{0, 0}, {5, 10}, {10, 10}},  // |dx| = |dy| / 2 is still at least it: diagonal
        {{0, 0}, {2, 10}, {0, 10}},   // steep: vertical
        {{0, 0}, {-10, -4}, {-10, 0}},
        {{0, 0}, {-7, 6}, {-7, 7}},
        {{10, 10}, {13, 7}, {13, 7}},
        {{0, 0}, {0, 5}, {0, 5}},
        // A zero difference counts as negative when the snap is diagonal.
        {{0, 0}, {0, 1}, {-1, 1}},
        {{0, 0}, {1, 0}, {1, -1}},
        {{4, 4}, {4, 4}, {4, 4}},
    };
    for (const auto& c : cases) {
        DF_Point q = c.q;
        EXPECT_EQ(iDF_SnapDirection(c.p, &q), 1);
        EXPECT_EQ(q, c.want) << str(c.p) << "->" << str(c.q) << " gave " << str(q);
    }
}

TEST(NumericSegment, PointInWideLine) {
    // Half the width lies on each side of the centre line and the edge belongs to it: with width
    // 4, y = 2 is inside and y = 3 is not. The line ends squarely at its end points, so (11, 0) is
    // outside.
    const struct {
        int32_t x, y;
        int32_t x1, y1, x2, y2, width;
        int want;
    } cases[] = {
        {5, 2, 0, 0, 10, 0, 4, 1},  {0, -2, 0, 0, 10, 0, 4, 1}, {5, 3, 0, 0, 10, 0, 4, 0},
        {11, 0, 0, 0, 10, 0, 4, 0}, {0, 5, 0, 10, 0, 0, 4, 1},  {3, 5, 0, 10, 0, 0, 4, 0},
        // Drawn toward +y the first corner lies right of the third, so the x test never holds.
        {0, 5, 0, 0, 0, 10, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iDF_PointInWideLine(c.x, c.y, c.x1, c.y1, c.x2, c.y2, c.width), c.want)
            << c.x << "," << c.y << " in " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
}

} // namespace
