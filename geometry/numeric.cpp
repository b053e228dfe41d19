// geometry/numeric.cpp -- rounding and guarded scalar functions, the placement transform and the
// integer segment tests. Sections: scalars, transform, segment tests.
//
// Integer coordinates may come from any file, so sums and differences of two coordinates are
// formed in 64 bits or in double, and every conversion back to int32 saturates.
#include "geometry/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/rotate.h"

// =============================================================================================
// Scalars

namespace {

// An integral double narrowed to int32, saturating; NaN gives 0.
int32_t narrow_integral(double v) {
    // NaN must be caught first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// a - b as the 32-bit machine difference (wrapping), without signed overflow.
int32_t diff32(int32_t a, int32_t b) {
    // Unsigned subtraction wraps by definition, where the signed form would be undefined on
    // overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

double sq(double v) { return v * v; }

// A coordinate as a double (exact).
double real(int32_t v) { return v; }

} // namespace

int32_t iDF_Round(double v) {
    double c = std::ceil(v);
    // A gap equal to the threshold rounds down, so with a threshold of one half 2.5 gives 2 and
    // -2.5 gives -3. This differs from std::round, which moves halves away from zero.
    if (c - v < DF_ROUND_THRESHOLD) return narrow_integral(c);
    return narrow_integral(std::floor(v));
}

int32_t iDF_Truncate(double v) { return narrow_integral(std::trunc(v)); }

int32_t iDF_Clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

double iDF_SqrtAbs(double v) { return std::sqrt(std::fabs(v)); }

double iDF_Atan2(double y, double x) {
    // With a negative zero for x, std::atan2 would return pi or -pi at the origin; this test gives
    // 0 whatever the signs.
    if (x == 0.0 && y == 0.0) return 0.0;
    return std::atan2(y, x);
}

int32_t iDF_Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    double dy = diff32(y2, y1);
    double dx = diff32(x2, x1);
    return iDF_Round(iDF_SqrtAbs(dy * dy + dx * dx));
}

// =============================================================================================
// Transform

void iDF_TurnMatrix(double& m11, double& m12, double& m21, double& m22, int32_t degrees) {
    // The quarter turns are exact; every other angle, 360 included, goes through sin and cos.
    double s = 0.0;
    double c = 0.0;
    switch (degrees) {
    // Going through sin and cos here would leave tiny nonzero terms, because pi has no exact
    // double.
    case 90: s = 1.0; c = 0.0; break;
    case 180: s = 0.0; c = -1.0; break;
    case 270: s = -1.0; c = 0.0; break;
    default:
        s = std::sin(degrees * DF_DEG_TO_RAD);
        c = std::cos(degrees * DF_DEG_TO_RAD);
        break;
    }
    // All four results are formed before any is stored, since each needs the old values. The turn
    // acts on a point before the existing matrix does: the identity turned by 90 maps (10, 0) to
    // (0, -10).
    double n11 = m11 * c - m12 * s;
    double n12 = m11 * s + m12 * c;
    double n21 = m21 * c - m22 * s;
    double n22 = m21 * s + m22 * c;
    m11 = n11;
    m12 = n12;
    m21 = n21;
    m22 = n22;
}

int iDF_TransformInit(DF_Transform* t) {
    *t = DF_Transform{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0};
    return 1;
}

int iDF_TransformTranslate(DF_Transform* t, int32_t dx, int32_t dy) {
    // The offset passes through the current matrix, so it is measured in input units: after
    // scaling by 2, a translation of 10 adds 20 to tx. Translating before scaling therefore gives
    // a different transform.
    t->tx += t->m11 * dx + t->m12 * dy;
    t->ty += t->m22 * dy + t->m21 * dx;
    return 1;
}

int iDF_TransformScale(DF_Transform* t, double sx, double sy) {
    // Each factor scales one input axis, hence one matrix column. tx and ty stay as they are
    // because the scale applies to points before the translation.
    t->m11 *= sx;
    t->m12 *= sy;
    t->m21 *= sx;
    t->m22 *= sy;
    return 1;
}

int iDF_TransformRotate(DF_Transform* t, int32_t degrees) {
    int32_t d = degrees;
    // 360 itself is not reduced and goes on to the matrix as a full turn, while 720 becomes 0 and
    // ends below. 450 becomes 90.
    if (d > 360) d %= 360;
    if (d < 0) {
        // The remainder keeps the sign of the dividend, so it lies in -359 to 0 and one addition
        // is enough: -450 gives -90, then 270.
        d %= 360;
        if (d < 0) d += 360;
    }
    if (d == 0) return 1;

    iDF_TurnMatrix(t->m11, t->m12, t->m21, t->m22, d);
    // The total is not reduced modulo 360. The point and length functions take a zero total to
    // mean that m12 and m21 can be ignored, so four turns of 90 leave 360 and keep the full matrix
    // in use.
    t->rotation_total = iDF_Clamp32(int64_t{t->rotation_total} + d);
    return 1;
}

int iDF_TransformPoint(const DF_Transform* t, DF_Point in, DF_Point* out) {
    double x = in.x;
    double y = in.y;
    double mx = 0.0;
    double my = 0.0;
    if (t->rotation_total == 0) {
        mx = t->m11 * x + t->tx;
        my = t->m22 * y + t->ty;
    } else {
        mx = (t->m11 * x + t->m12 * y) + t->tx;
        my = (t->m22 * y + t->m21 * x) + t->ty;
    }
    // Clamping comes before rounding, so a huge result stops at the limit. A NaN passes through
    // the clamp and becomes 0 in iDF_Round.
    mx = std::clamp(mx, -DF_COORD_LIMIT, DF_COORD_LIMIT);
    my = std::clamp(my, -DF_COORD_LIMIT, DF_COORD_LIMIT);
    *out = DF_Point{iDF_Round(mx), iDF_Round(my)};
    return 1;
}

int iDF_InverseTransformPoint(const DF_Transform* t, DF_Point in, DF_Point* out) {
    double u = in.x - t->tx;
    double v = in.y - t->ty;
    if (t->rotation_total == 0) {
        // An axis scaled to zero has no inverse; it yields 0 instead of a division by zero.
        int32_t x = t->m11 == 0.0 ? 0 : iDF_Round(u / t->m11);
        int32_t y = t->m22 == 0.0 ? 0 : iDF_Round(v / t->m22);
        *out = DF_Point{x, y};
        return 1;
    }
    if (t->m22 == 0.0) {
        *out = DF_Point{0, 0};
        return 1;
    }
    // Subtracting r times the second equation from the first removes y and leaves x alone. y then
    // follows from the second equation with the unrounded xr, so the rounding of x does not spread
    // into it.
    double r = t->m12 / t->m22;
    double xr = (u - v * r) / (t->m11 - t->m21 * r);
    *out = DF_Point{iDF_Round(xr), iDF_Round((v - t->m21 * xr) / t->m22)};
    return 1;
}

int iDF_TransformExtents(const DF_Transform* t, const DF_Rect* in, DF_Rect* out) {
    // Both corners are copied before out is written, so in and out may be the same rectangle. The
    // mapped corners are not sorted again: a half turn of (0, 0, 10, 20) gives (0, 0, -10, -20).
    DF_Point a{in->left, in->top};
    DF_Point b{in->right, in->bottom};
    iDF_TransformPoint(t, a, &a);
    iDF_TransformPoint(t, b, &b);
    *out = DF_Rect{a.x, a.y, b.x, b.y};
    return 1;
}

int iDF_InverseTransformExtents(const DF_Transform* t, const DF_Rect* in, DF_Rect* out) {
    DF_Point a{in->left, in->top};
    DF_Point b{in->right, in->bottom};
    iDF_InverseTransformPoint(t, a, &a);
    iDF_InverseTransformPoint(t, b, &b);
    *out = DF_Rect{a.x, a.y, b.x, b.y};
    return 1;
}

namespace {

// The rounded distance between two grid points, the differences taken in double.
int32_t grid_distance(DF_Point a, DF_Point b) {
    return iDF_Round(iDF_SqrtAbs(sq(real(b.x) - a.x) + sq(real(b.y) - a.y)));
}

} // namespace

int32_t iDF_TransformLength(const DF_Transform* t, int32_t n) {
    if (n == 0) return 0;
    // Lengths are measured along the input y axis, so without rotation m22 alone scales them, sign
    // included.
    if (t->rotation_total == 0) return iDF_Round(t->m22 * n);
    DF_Point p0{};
    DF_Point p1{};
    // Both ends are mapped and rounded to the grid before the distance is taken, so the result can
    // differ slightly from the exact scaled length.
    iDF_TransformPoint(t, DF_Point{0, 0}, &p0);
    iDF_TransformPoint(t, DF_Point{0, n}, &p1);
    return grid_distance(p0, p1);
}

int32_t iDF_InverseTransformLength(const DF_Transform* t, int32_t n) {
    if (n == 0) return 0;
    DF_Point q0{};
    DF_Point q1{};
    iDF_InverseTransformPoint(t, DF_Point{0, 0}, &q0);
    iDF_InverseTransformPoint(t, DF_Point{0, n}, &q1);
    // Without rotation both ends have the same x, so the y difference is the whole length. It is
    // taken in 64 bits because two saturated ends can lie further apart than int32 holds.
    if (t->rotation_total == 0) return iDF_Clamp32(std::abs(int64_t{q1.y} - q0.y));
    return grid_distance(q0, q1);
}

// =============================================================================================
// Segment tests

int iDF_OrderPoints(DF_Point* p, DF_Point* q) {
    if (q->x < p->x || (q->x == p->x && q->y < p->y)) {
        std::swap(*p, *q);
        return 1;
    }
    return 0;
}

int iDF_PointInBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // x1 must not exceed x2, while the y values may come in either order. This suits segments
    // sorted by iDF_OrderPoints, which can still fall in y.
    return x1 <= x && x <= x2 && std::min(y1, y2) <= y && y <= std::max(y1, y2);
}

void iDF_MakeExtents(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DF_Rect* out) {
    *out = DF_Rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

int iDF_Slope(DF_Point p, DF_Point q, double* slope) {
    *slope = 0.0;
    // The return value separates a vertical segment from a horizontal one, as both leave the slope
    // at 0.
    if (q.x == p.x) return 0;
    if (q.y != p.y) *slope = (real(q.y) - p.y) / (real(q.x) - p.x);
    return 1;
}

int iDF_NearlyEqual(double a, double b, double tolerance) {
    // The tolerance is relative to a, so swapping the arguments can change the answer, and when a
    // is 0 only an equal b passes.
    return std::fabs(a - b) <= std::fabs(a * tolerance);
}

int iDF_SameSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t x4, int32_t y4) {
    bool same = x1 == x3 && y1 == y3 && x2 == x4 && y2 == y4;
    bool exchanged = x1 == x4 && y1 == y4 && x2 == x3 && y2 == y3;
    return same || exchanged;
}

int iDF_PointOnSegment(int32_t x, int32_t y, DF_Point p1, DF_Point p2) {
    iDF_OrderPoints(&p1, &p2);
    if (p1.x == p2.x) return x == p1.x && std::min(p1.y, p2.y) <= y && y <= std::max(p1.y, p2.y);
    if (x < p1.x || x > p2.x) return 0;
    if (p1.y == p2.y) return y == p1.y;
    double rise = (real(p2.y) - p1.y) * (real(x) - p1.x) / (real(p2.x) - p1.x);
    // Each x accepts exactly one y, the rise cut toward zero from the left end. On (0, 0) to (10,
    // 5), x = 3 has a rise of 1.5, so y = 1 is on the segment and y = 2 is not.
    return int64_t{y} == int64_t{iDF_Truncate(rise)} + p1.y;
}

int iDF_SegmentHitsCell(int32_t x, int32_t y, DF_Point p1, DF_Point p2) {
    iDF_OrderPoints(&p1, &p2);
    if (p1.x == p2.x) return x == p1.x && std::min(p1.y, p2.y) <= y && y <= std::max(p1.y, p2.y);
    if (p1.y == p2.y) return y == p1.y && p1.x <= x && x <= p2.x;
    if (x < p1.x || x > p2.x) return 0;

    double m = 0.0;
    iDF_Slope(p1, p2, &m);
    double right = x + DF_ROUND_THRESHOLD;
    double left = x - DF_ROUND_THRESHOLD;
    // The cell's rising diagonal has slope 1 and y + 0.5 at its right edge, the falling one
    // slope -1 and y - 0.5 there. The segment hits the cell when its line crosses a diagonal
    // strictly inside the cell's x range.
    struct Diagonal {
        double slope;
        double y_right;
    };
    const Diagonal diagonals[] = {{1.0, y + DF_ROUND_THRESHOLD}, {-1.0, y - DF_ROUND_THRESHOLD}};
    for (const Diagonal& d : diagonals) {
        // A line parallel to this diagonal has no single crossing and would divide by zero; the
        // other diagonal still tests it.
        if (d.slope == m) continue;
        // Solves for the x where the segment's line meets the diagonal. With a threshold of one
        // half, the segment (0, 0) to (4, 2) and cell (2, 1) give (2.5 - 1.5) / 0.5 = 2 on the
        // rising diagonal, inside 1.5 to 2.5, so it hits.
        double cx = (d.slope * right - d.y_right + p1.y - m * p1.x) / (d.slope - m);
        if (left < cx && cx < right) return 1;
    }
    return 0;
}

namespace {

// 1 when p lies in the box of the segment a-b (ends ordered by x).
int in_segment_box(DF_Point p, DF_Point a, DF_Point b) {
    return iDF_PointInBox(p.x, p.y, a.x, a.y, b.x, b.y);
}

// Two segments on one vertical (or, with the axes exchanged, one horizontal) line: the common
// point reported is the later of the two starts.
int common_line(int32_t a_start, int32_t a_end, int32_t b_start, int32_t b_end, int32_t* at) {
    *at = std::max(a_start, b_start);
    // The later start is common only if it lies within both ranges: 0 to 10 and 5 to 20 share 5,
    // but 0 to 3 and 5 to 9 also report 5 and return 0.
    return std::min(a_start, a_end) <= *at && *at <= std::max(a_start, a_end) &&
           std::min(b_start, b_end) <= *at && *at <= std::max(b_start, b_end);
}

// The steps for two slanted segments whose slopes are m1 and m2 (ends ordered).
int slanted_intersection(DF_Point a1, DF_Point a2, DF_Point b1, DF_Point b2, double m1,
                         double m2, DF_Point* out) {
    if (!iDF_NearlyEqual(m2, m1, DF_PARALLEL_TOLERANCE)) {
        // Sets the two line equations equal. The parallel test above keeps the divisor from being
        // zero, and y is computed from the unrounded x.
        double x = (m2 * b1.x - m1 * a1.x + a1.y - b1.y) / (m2 - m1);
        *out = DF_Point{iDF_Round(x), iDF_Round((x - b1.x) * m2 + b1.y)};
        return DF_SEGS_CROSS;
    }
    // Parallel within tolerance: a shared end, else the same line or two distinct ones.
    for (DF_Point b : {b1, b2}) {
        if (b == a1 || b == a2) {
            *out = b;
            return DF_SEGS_COLLINEAR;
        }
    }
    // Evaluates b's line at a1.x; if it does not round to a1.y, the lines are parallel but
    // distinct.
    if (iDF_Round((real(a1.x) - b1.x) * m2 + b1.y) != a1.y) return DF_SEGS_APART;
    *out = a1.x > b1.x ? a1 : b1;
    return DF_SEGS_COLLINEAR;
}

} // namespace

// The return code describes the infinite lines, and on_both tells whether the reported point lies
// on both segments, so a crossing beyond an end still returns DF_SEGS_CROSS with on_both 0. Where
// the result is DF_SEGS_APART, out is not written.
int iDF_SegmentIntersection(DF_Point a1, DF_Point a2, DF_Point b1, DF_Point b2, DF_Point* out,
                            int* on_both) {
    *on_both = 0;
    iDF_OrderPoints(&a1, &a2);
    iDF_OrderPoints(&b1, &b2);
    // A segment of zero length has no direction to compare, so it counts as apart even when it
    // lies on the other one.
    if (a1 == a2 || b1 == b2) return DF_SEGS_APART;

    bool a_vertical = a1.x == a2.x;
    bool b_vertical = b1.x == b2.x;
    if (a_vertical && b_vertical) {
        if (a1.x != b1.x) return DF_SEGS_APART;
        int32_t y = 0;
        *on_both = common_line(a1.y, a2.y, b1.y, b2.y, &y);
        *out = DF_Point{a1.x, y};
        return DF_SEGS_COLLINEAR;
    }
    if (a1.y == a2.y && b1.y == b2.y) {
        if (a1.y != b1.y) return DF_SEGS_APART;
        int32_t x = 0;
        *on_both = common_line(a1.x, a2.x, b1.x, b2.x, &x);
        *out = DF_Point{x, a1.y};
        return DF_SEGS_COLLINEAR;
    }

    int rc = DF_SEGS_CROSS;
    if (a_vertical || b_vertical) {
        DF_Point v = a_vertical ? a1 : b1;
        // s1 and s2 belong to the other segment, which cannot be vertical here because that pair
        // returned earlier, so its slope exists.
        DF_Point s1 = a_vertical ? b1 : a1;
        DF_Point s2 = a_vertical ? b2 : a2;
        int32_t y = s1.y;
        if (s1.y != s2.y) {
            double m = 0.0;
            iDF_Slope(s1, s2, &m);
            y = iDF_Round((real(v.x) - s1.x) * m + s1.y);
        }
        *out = DF_Point{v.x, y};
    } else {
        double m1 = 0.0;
        double m2 = 0.0;
        iDF_Slope(a1, a2, &m1);
        iDF_Slope(b1, b2, &m2);
        rc = slanted_intersection(a1, a2, b1, b2, m1, m2, out);
    }
    *on_both = in_segment_box(*out, b1, b2) && in_segment_box(*out, a1, a2);
    return rc;
}

int32_t iDF_PerpendicularFoot(DF_Point a, DF_Point b, DF_Point p, DF_Point* foot) {
    // Vertical and horizontal lines are handled apart because one of the two slopes below would
    // divide by zero.
    if (a.x == b.x) {
        *foot = DF_Point{a.x, p.y};
        return iDF_Clamp32(std::abs(int64_t{p.x} - a.x));
    }
    if (a.y == b.y) {
        *foot = DF_Point{p.x, a.y};
        return iDF_Clamp32(std::abs(int64_t{p.y} - a.y));
    }
    double m = (real(b.y) - a.y) / (real(b.x) - a.x);
    double c = a.y - m * a.x;
    // The perpendicular has the negative reciprocal slope, and the foot is where it meets the
    // line. For (0, 0), (4, 4) and p = (4, 0) the slopes are 1 and -1, the foot is (2, 2) and the
    // distance 2.83 rounds to 3. The foot may fall outside a-b.
    double mp = -(real(b.x) - a.x) / (real(b.y) - a.y);
    double cp = p.y - mp * p.x;
    double x = (cp - c) / (m - mp);
    double y = m * x + c;
    *foot = DF_Point{iDF_Truncate(x), iDF_Truncate(y)};
    // Measured to the exact foot, not to the truncated one stored above.
    return std::abs(iDF_Round(iDF_SqrtAbs(sq(x - p.x) + sq(y - p.y))));
}

int iDF_SnapDirection(DF_Point p, DF_Point* q) {
    int64_t dx = int64_t{q->x} - p.x;
    int64_t dy = int64_t{q->y} - p.y;
    int64_t adx = dx < 0 ? -dx : dx;
    int64_t ady = dy < 0 ? -dy : dy;
    // Snaps q to a horizontal, diagonal or vertical line through p, whichever the halved
    // differences select. From the origin, (10, 3) becomes (10, 0), (10, 7) becomes (10, 10) and
    // (3, 10) becomes (0, 10).
    if (ady < adx / 2) {
        q->y = p.y;
    } else if (adx >= ady / 2) {
        // A zero difference snaps toward the negative side.
        int64_t d = std::max(adx, ady);
        // The longer difference is used on both axes to keep the slope at 1 or -1. Halving is
        // integer division, so (1, 0) from the origin also lands here and becomes (1, -1).
        q->x = iDF_Clamp32(p.x + (dx > 0 ? d : -d));
        q->y = iDF_Clamp32(p.y + (dy > 0 ? d : -d));
    } else {
        q->x = p.x;
    }
    return 1;
}

int iDF_PointInWideLine(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t width) {
    DF_Point c[4];
    iDF_WideLineOutline(DF_Point{x1, y1}, DF_Point{x2, y2}, width, c);
    // Tests the upright box spanned by outline corners 0 and 2, edges included; the x range relies
    // on corner 0 not lying right of corner 2.
    return c[0].x <= x && x <= c[2].x && std::min(c[0].y, c[2].y) <= y &&
           y <= std::max(c[0].y, c[2].y);
}
