// geometry/rotate.h -- the drawing's angle sense and the operations on points and boxes built on
// it: turning points and boxes by whole degrees, polar points, directions, points on an
// inscribed ellipse, wide-line outlines and point sorting. Nothing here keeps state.
//
// Angles are degrees. The direction of angle a is the vector (cos a, -sin a): 0 points toward +x,
// 90 toward -y, 180 toward -x, 270 toward +y; turning by a positive angle moves a point along
// that sense. The operations differ in which approximation of pi/180 they use, in whether their
// centre is a grid point or a real one, and in whether they round (iDF_Round) or truncate toward
// zero (iDF_Truncate); stored coordinates depend on all three, so each says which.
#ifndef DF_GEOMETRY_ROTATE_H
#define DF_GEOMETRY_ROTATE_H

#ifndef DF_BUILDING_LIBRARY
#error "geometry/rotate.h is internal to the drawing-file library"
#endif

#include <cstdint>

#include "geometry/numeric.h"

// Exported from a shared libdfdraw for the project's other libraries; never installed.

// Every operation returns 1 unless it says otherwise.

// Turns *q about the grid point `centre` (angle * DF_PI / 180, results rounded). An angle of 0
// leaves *q as it is.
int iDF_RotatePoint(DF_Point centre, DF_Point* q, int32_t degrees);
// Turns *q about the real centre (cx, cy) (angle / DF_DEG_PER_RAD, results truncated, so a
// coordinate whose exact value is whole may come out one unit nearer zero). An angle of 0
// leaves *q as it is.
int iDF_RotatePointAbout(DF_Point* q, double cx, double cy, int32_t degrees);
// Turns *q about (0, 0) (angle / DF_DEG_PER_RAD, results truncated).
int iDF_RotatePointAboutOrigin(DF_Point* q, int32_t degrees);
// Turns the corners (left, top) and (right, bottom) about the box's real centre with
// iDF_RotatePointAbout; the box becomes the extents of the two turned corners.
int iDF_RotateBoxAboutCentre(DF_Rect* box, int32_t degrees);
// Turns all four corners about (0, 0) with iDF_RotatePointAboutOrigin; the box becomes their
// extents. An angle of 0 leaves the box as it is.
int iDF_RotateBoxAboutOrigin(DF_Rect* box, int32_t degrees);
// The point `distance` away from p in direction `degrees` (angle * DF_PI / 180, each offset
// rounded).
int iDF_PolarPoint(DF_Point p, int32_t distance, int32_t degrees, DF_Point* out);
// As iDF_PolarPoint for a real angle.
void iDF_PolarPointReal(DF_Point p, int32_t distance, double degrees, DF_Point* out);
// The direction of p->q in whole degrees, 0..359 (rounded; 0 for equal points).
int32_t iDF_Direction(DF_Point p, DF_Point q);
// The direction of p->q in real degrees, -180..180, not normalised (0.0 for equal points). With
// DF_PI in place of pi the quarter turns come out slightly beyond their exact values.
double iDF_DirectionReal(DF_Point p, DF_Point q);
// The point at `degrees` on the ellipse inscribed in the box; the half axes are the box's half
// sizes by truncating integer division, the results truncated.
void iDF_EllipsePoint(const DF_Rect* box, int32_t degrees, DF_Point* out);
// The four corners of the line a-b drawn `width` wide (half of it, truncated, on each side): the
// corners beside a and b on one side, then beside b and a on the other.
int iDF_WideLineOutline(DF_Point a, DF_Point b, int32_t width, DF_Point corners[4]);
// Sorts pts[0..n-1] by x (axis 0) or y (axis 1) with an exchange sort; any other axis leaves
// them in place. Then, when the first two points are equal, the second is dropped (the rest
// move down by one). Returns the new count.
int iDF_SortPoints(int n, DF_Point* pts, int axis);


#endif
