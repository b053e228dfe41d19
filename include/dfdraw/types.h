// SPDX-License-Identifier: MIT
// dfdraw/types.h -- the geometry types that the store, the geometry helpers and callers share:
// a point of the drawing grid and a rectangle.
#ifndef DFDRAW_TYPES_H
#define DFDRAW_TYPES_H

#include <stdint.h>

// A point of the drawing grid.
typedef struct DF_Point {
    int32_t x;
    int32_t y;
} DF_Point;
#ifdef __cplusplus
inline bool operator==(DF_Point a, DF_Point b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(DF_Point a, DF_Point b) { return !(a == b); }
#endif

// Rectangles: left, top, right, bottom (x min, y min, x max, y max). The empty rectangle is
// 16777215, 16777215, -2147483647, -2147483647, so that the first union sets every side.
typedef struct DF_Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} DF_Rect;

#endif
