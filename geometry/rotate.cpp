// geometry/rotate.cpp -- turning points and boxes by whole degrees, polar points, directions,
// ellipse points, wide-line outlines and point sorting, in the drawing's angle sense.
#include "geometry/rotate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Widens before subtracting or adding, so that a sum or difference of two far-apart int32
// coordinates cannot overflow; a double holds every int32 exactly.
double real(int32_t v) { return v; }

// The four corners of a box, in the order the extents code uses everywhere: (left, bottom),
// (right, bottom), (right, top), (left, top).
void box_corners(const DF_Rect& box, DF_Point corners[4]) {
    corners[0] = DF_Point{box.left, box.bottom};
    corners[1] = DF_Point{box.right, box.bottom};
    corners[2] = DF_Point{box.right, box.top};
    corners[3] = DF_Point{box.left, box.top};
}

// The extents of n points.
DF_Rect points_extents(const DF_Point* pts, int n) {
    // Seeded from the first point, so n must be at least 1.
    DF_Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (int i = 1; i < n; i++) {
        r.left = std::min(r.left, pts[i].x);
        r.top = std::min(r.top, pts[i].y);
        r.right = std::max(r.right, pts[i].x);
        r.bottom = std::max(r.bottom, pts[i].y);
    }
    return r;
}

// degrees * DF_PI / 180, the conversion of grid-point turning and polar points.
double grid_radians(double degrees) { return degrees * DF_PI / DF_HALF_TURN; }

// p moved by (dx, dy), saturating at the ends of the int32 range.
DF_Point offset(DF_Point p, int64_t dx, int64_t dy) {
    // The sum is formed in int64, so it is the clamp that meets an out-of-range result, not int32
    // overflow.
    return DF_Point{iDF_Clamp32(p.x + dx), iDF_Clamp32(p.y + dy)};
}

} // namespace

int iDF_RotatePoint(DF_Point centre, DF_Point* q, int32_t degrees) {
    if (degrees == 0) return 1;
    double a = grid_radians(degrees);
    double dx = real(q->x) - centre.x;
    // y is flipped to point upward for the usual rotation formula, and the subtraction from
    // centre.y below flips it back. About (0, 0), the point (10, 0) turned by 90 becomes (0, -10).
    double dy = -(real(q->y) - centre.y);
    double c = std::cos(a);
    double s = std::sin(a);
    q->x = iDF_Round(centre.x + (c * dx - s * dy));
    q->y = iDF_Round(centre.y - (s * dx + c * dy));
    return 1;
}

int iDF_RotatePointAbout(DF_Point* q, double cx, double cy, int32_t degrees) {
    if (degrees == 0) return 1;
    double dx = q->x - cx;
    double dy = q->y - cy;
    double r = iDF_SqrtAbs(dy * dy + dx * dx);
    // Works in polar form: the radius stays and only the angle grows. A point on the centre has r
    // = 0, so its angle does not matter and it stays put.
    double phi = iDF_Atan2(-dy, dx) + degrees / DF_DEG_PER_RAD;
    q->x = iDF_Truncate(cx + r * std::cos(phi));
    q->y = iDF_Truncate(cy - r * std::sin(phi));
    return 1;
}

int iDF_RotatePointAboutOrigin(DF_Point* q, int32_t degrees) {
    double a = degrees / DF_DEG_PER_RAD;
    double c = std::cos(a);
    double s = std::sin(a);
    // Both coordinates are copied first because the new y still needs the old x after q->x is
    // overwritten. (0, 10) turned by 90 gives (10, 0).
    double x = q->x;
    double y = q->y;
    q->x = iDF_Truncate(c * x + s * y);
    q->y = iDF_Truncate(-x * s + c * y);
    return 1;
}

int iDF_RotateBoxAboutCentre(DF_Rect* box, int32_t degrees) {
    // The centre stays real: a box from 0 to 5 turns about 2.5. Even at 0 degrees the extents step
    // puts swapped edges in order, which iDF_RotateBoxAboutOrigin does not do.
    double cx = (real(box->left) + box->right) / 2.0;
    double cy = (real(box->top) + box->bottom) / 2.0;
    DF_Point corners[2] = {{box->left, box->top}, {box->right, box->bottom}};
    for (DF_Point& p : corners) iDF_RotatePointAbout(&p, cx, cy, degrees);
    *box = points_extents(corners, 2);
    return 1;
}

int iDF_RotateBoxAboutOrigin(DF_Rect* box, int32_t degrees) {
    if (degrees == 0) return 1;
    DF_Point corners[4];
    box_corners(*box, corners);
    for (DF_Point& p : corners) iDF_RotatePointAboutOrigin(&p, degrees);
    *box = points_extents(corners, 4);
    return 1;
}

namespace {

DF_Point polar(DF_Point p, int32_t distance, double radians) {
    // The y offset is rounded before it is negated, and the order matters because halves round
    // toward minus infinity: 2.5 gives 2 and then -2, while rounding -2.5 would give -3.
    return offset(p, iDF_Round(std::cos(radians) * distance),
                  -int64_t{iDF_Round(std::sin(radians) * distance)});
}

} // namespace

int iDF_PolarPoint(DF_Point p, int32_t distance, int32_t degrees, DF_Point* out) {
    *out = polar(p, distance, grid_radians(degrees));
    return 1;
}

void iDF_PolarPointReal(DF_Point p, int32_t distance, double degrees, DF_Point* out) {
    *out = polar(p, distance, grid_radians(degrees));
}

namespace {

// The angle of p->q in radians, y taken upward. The differences are integers, so a level pair
// gives +0.0 for y and a point straight toward -x is at +pi.
double angle_of(DF_Point p, DF_Point q) {
    // Negating the integer rather than the double avoids -0.0, for which atan2 would put a point
    // straight toward -x at -pi.
    double up = static_cast<double>(-(int64_t{q.y} - p.y));
    double right = static_cast<double>(int64_t{q.x} - p.x);
    return iDF_Atan2(up, right);
}

} // namespace

int32_t iDF_Direction(DF_Point p, DF_Point q) {
    // The rounded angle lies in -180..180, so one added turn is enough: straight toward +y gives
    // -90, then 270. A slight negative such as -0.3 rounds to 0, so 360 is not returned.
    int32_t d = iDF_Round(angle_of(p, q) * DF_RAD_TO_DEG_DIRECTION);
    while (d < 0) d += 360;
    return d;
}

double iDF_DirectionReal(DF_Point p, DF_Point q) {
    if (p == q) return 0.0;
    return angle_of(p, q) * DF_HALF_TURN / DF_PI;
}

void iDF_EllipsePoint(const DF_Rect* box, int32_t degrees, DF_Point* out) {
    // Truncated half sizes also place the centre: a box from 0 to 5 gets rx = 2 and cx = 2, so the
    // ellipse spans 0 to 4.
    int64_t rx = (int64_t{box->right} - box->left) / 2;
    int64_t ry = (int64_t{box->bottom} - box->top) / 2;
    double cx = static_cast<double>(box->left + rx);
    double cy = static_cast<double>(box->top + ry);
    double a = degrees * DF_DEG_TO_RAD_ELLIPSE;
    *out = DF_Point{iDF_Truncate(std::cos(a) * static_cast<double>(rx) + cx),
                    iDF_Truncate(cy - std::sin(a) * static_cast<double>(ry))};
}

int iDF_WideLineOutline(DF_Point a, DF_Point b, int32_t width, DF_Point corners[4]) {
    int64_t h = width / 2;
    if (a.x == b.x) {
        // The sign keeps the corner order of the sloped case, whose first corner lies at direction
        // + 90. For (0, 0) to (0, 10) with width 4, h becomes -2 and the first corner is (2, 0).
        if (a.y < b.y) h = -h;
        corners[0] = offset(a, -h, 0);
        corners[1] = DF_Point{iDF_Clamp32(a.x - h), b.y};
        corners[2] = offset(b, h, 0);
        corners[3] = offset(a, h, 0);
        return 1;
    }
    if (a.y == b.y) {
        if (b.x < a.x) h = -h;
        corners[0] = offset(a, 0, -h);
        corners[1] = offset(b, 0, -h);
        corners[2] = offset(b, 0, h);
        corners[3] = offset(a, 0, h);
        return 1;
    }
    // The direction is a whole degree, so a sloped outline is only nearly parallel to its line:
    // (0, 0) to (1000, 1) gives d = 0. d + 90 may pass 360 and d - 90 may be negative; sine and
    // cosine accept both.
    int32_t d = iDF_Direction(a, b);
    int32_t half = static_cast<int32_t>(h);
    iDF_PolarPoint(a, half, d + 90, &corners[0]);
    iDF_PolarPoint(b, half, d + 90, &corners[1]);
    iDF_PolarPoint(b, half, d - 90, &corners[2]);
    iDF_PolarPoint(a, half, d - 90, &corners[3]);
    return 1;
}

int iDF_SortPoints(int n, DF_Point* pts, int axis) {
    if (axis == 0 || axis == 1) {
        auto key = [axis](const DF_Point& p) { return axis == 0 ? p.x : p.y; };
        for (int i = 0; i < n - 1; i++) {
            for (int j = i + 1; j < n; j++) {
                // Points with equal keys can still change order, as a later swap may carry one
                // past another; a stable sort would give different results.
                if (key(pts[j]) < key(pts[i])) std::swap(pts[i], pts[j]);
            }
        }
    }
    // Runs for every axis value and compares whole points, not keys. Only the leading pair is
    // checked, so equal points further on stay; n < 2 returns before pts[1] is read.
    if (n < 2 || !(pts[0] == pts[1])) return n;
    for (int i = 1; i < n - 1; i++) pts[i] = pts[i + 1];
    return n - 1;
}
