// geometry/numeric.h -- the arithmetic every geometric operation shares: the rounding rule that
// brings real results back to the integer grid, guarded square root and arc tangent, the
// placement transform, and the integer segment tests (ordering, containment, hit testing,
// intersection). Nothing here keeps state, allocates, reports or sets DF_Error.
#ifndef DF_GEOMETRY_NUMERIC_H
#define DF_GEOMETRY_NUMERIC_H

#ifndef DF_BUILDING_LIBRARY
#error "geometry/numeric.h is internal to the drawing-file library"
#endif

#include <cstdint>

#include "dfdraw/types.h"

// Exported from a shared libdfdraw for the project's other libraries (the legacy reader uses the
// placement transform); the header itself is never installed.

// =============================================================================================
// Constants
//
// Several approximations of pi/180 are in use and they are not interchangeable: stored
// coordinates depend on which one an operation uses, so each operation names its own.

inline constexpr double DF_ROUND_THRESHOLD = 0.5;         // iDF_Round; half a grid cell
inline constexpr double DF_DEG_TO_RAD = 0.01745329252;    // transform rotation, arc extents
inline constexpr double DF_DEG_PER_RAD = 57.29577951471995; // divisor: turning about a real
                                                            // centre or the origin
inline constexpr double DF_PI = 3.1415926535;             // angle * DF_PI / 180 and back
inline constexpr double DF_HALF_TURN = 180.0;
inline constexpr double DF_RAD_TO_DEG_DIRECTION = 57.295779512896175; // iDF_Direction
inline constexpr double DF_DEG_TO_RAD_ELLIPSE = 0.017453292519444445; // iDF_EllipsePoint
inline constexpr double DF_COORD_LIMIT = 2147483646.0;    // clamp of transformed coordinates
inline constexpr double DF_PARALLEL_TOLERANCE = 0.05;     // relative slope tolerance

// =============================================================================================
// Scalars

// v rounded to the grid: the ceiling when it lies less than 0.5 above v, else the floor, so
// exact halves go toward minus infinity (2.5 -> 2, -2.5 -> -3). Values outside the int32 range
// saturate at its ends and NaN gives 0, so no input converts out of range.
int32_t iDF_Round(double v);
// v converted toward zero, saturating as iDF_Round does.
int32_t iDF_Truncate(double v);
// v narrowed to int32, saturating at the ends of its range.
int32_t iDF_Clamp32(int64_t v);
// The square root of |v|.
double iDF_SqrtAbs(double v);
// atan2(y, x) in radians (-pi..pi), but 0.0 when both are zero (of either sign).
double iDF_Atan2(double y, double x);
// The rounded distance between two grid points; the differences are taken as int32.
int32_t iDF_Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// =============================================================================================
// Placement transform
//
// mapped x = m11 x + m12 y + tx, mapped y = m21 x + m22 y + ty. A transform lives on its
// caller's stack. Each composing call applies its own step first and what the transform held
// before after it: after translate, scale and rotate in that order a point is rotated, then
// scaled, then translated. rotation_total is the sum of the angles composed by
// iDF_TransformRotate; while it is 0, m12 and m21 are 0 and mapping skips the cross terms.
// Every operation of this group returns 1 unless it says otherwise.
struct DF_Transform {
    double m11;
    double m12;
    double tx;
    double m21;
    double m22;
    double ty;
    int32_t rotation_total;
};

// Turns the linear part (m11, m12, m21, m22) of a placement transform by `degrees` (already
// brought into 0..360): quarter turns exactly, other angles through sin and cos of
// degrees * DF_DEG_TO_RAD.
void iDF_TurnMatrix(double& m11, double& m12, double& m21, double& m22, int32_t degrees);
int iDF_TransformInit(DF_Transform* t);
int iDF_TransformTranslate(DF_Transform* t, int32_t dx, int32_t dy);
int iDF_TransformScale(DF_Transform* t, double sx, double sy);
// Composes a turn by `degrees` in the drawing's angle sense. Angles above 360 are reduced mod
// 360 (360 itself stays 360, and is not an identity: its sine is about 2e-11), negative ones are
// raised into 0..359; a reduced angle of 0 changes nothing.
int iDF_TransformRotate(DF_Transform* t, int32_t degrees);
// Maps `in` to the grid, each coordinate clamped to +-2147483646 before rounding.
int iDF_TransformPoint(const DF_Transform* t, DF_Point in, DF_Point* out);
// The inverse mapping, unclamped. An axis scaled to zero has no inverse: without rotation that
// coordinate comes out 0, with rotation and m22 = 0 the point is (0, 0). A rotated transform that
// is singular otherwise gives saturated or 0 coordinates.
int iDF_InverseTransformPoint(const DF_Transform* t, DF_Point in, DF_Point* out);
// Map (left, top) to out's (left, top) and (right, bottom) to its (right, bottom); the result
// is not normalised. `in` and `out` may be the same rectangle.
int iDF_TransformExtents(const DF_Transform* t, const DF_Rect* in, DF_Rect* out);
int iDF_InverseTransformExtents(const DF_Transform* t, const DF_Rect* in, DF_Rect* out);
// The length `n` along y, mapped: signed (a mirrored y axis gives a negative length) while no
// rotation was composed, else the rounded distance between the mapped (0, 0) and (0, n).
int32_t iDF_TransformLength(const DF_Transform* t, int32_t n);
// The inverse of the above; never negative.
int32_t iDF_InverseTransformLength(const DF_Transform* t, int32_t n);

// =============================================================================================
// Segment tests. A segment is given by its two end points; "ordered" ends have the smaller x
// first, or the smaller y when the x values are equal.

// Exchanges p and q when q comes first (smaller x, or equal x and smaller y): 1, else 0.
int iDF_OrderPoints(DF_Point* p, DF_Point* q);
// 1 when x1 <= x <= x2 (in that order) and y lies between y1 and y2 (either order).
int iDF_PointInBox(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The smallest box holding both points.
void iDF_MakeExtents(int32_t x1, int32_t y1, int32_t x2, int32_t y2, DF_Rect* out);
// The slope dy/dx of p->q into *slope: 1, or 0 with *slope = 0.0 for a vertical pair.
int iDF_Slope(DF_Point p, DF_Point q, double* slope);
// 1 when |a - b| <= |a * tolerance| (the tolerance is relative to a).
int iDF_NearlyEqual(double a, double b, double tolerance);
// 1 when the two segments have the same ends, in either order.
int iDF_SameSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t x4, int32_t y4);
// 1 when the grid point lies on the segment, its y on a sloped segment found by truncation.
int iDF_PointOnSegment(int32_t x, int32_t y, DF_Point p1, DF_Point p2);
// 1 when the segment passes through the unit cell centred on (x, y).
int iDF_SegmentHitsCell(int32_t x, int32_t y, DF_Point p1, DF_Point p2);

// Results of iDF_SegmentIntersection.
inline constexpr int DF_SEGS_COLLINEAR = 0; // touch or overlap on a common line; *out common
inline constexpr int DF_SEGS_APART = 1;     // no common point (degenerate or parallel)
inline constexpr int DF_SEGS_CROSS = 2;     // the lines cross at *out

// Intersects segment a1-a2 with segment b1-b2: DF_SEGS_CROSS with the crossing of the two lines
// in *out, DF_SEGS_COLLINEAR with a common point in *out, or DF_SEGS_APART. *on_both starts at 0
// and tells whether *out lies within both segments (their boxes). When two slanted parallel
// segments are apart, *out keeps what the caller passed and *on_both is judged from that.
int iDF_SegmentIntersection(DF_Point a1, DF_Point a2, DF_Point b1, DF_Point b2, DF_Point* out,
                            int* on_both);
// The foot of the perpendicular from p to the line through a and b (truncated to the grid)
// into *foot; returns the rounded distance from p to the unrounded foot.
int32_t iDF_PerpendicularFoot(DF_Point a, DF_Point b, DF_Point p, DF_Point* foot);
// Moves q so that p->q is horizontal, vertical or at 45 degrees. 1.
int iDF_SnapDirection(DF_Point p, DF_Point* q);
// 1 when (x, y) lies in the outline iDF_WideLineOutline gives for the wide line: between the
// first and third corners' x (in that order) and between their y values (either order).
int iDF_PointInWideLine(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        int32_t width);


#endif
