// legacy/legacy_decode.h -- decoding the primitive record at a legacy segment's cursor, checked
// against the valid area and, inside symbol segments, made relative to the segment origin; any
// whole record decoded as stored; the attribute getters with the legacy palette; the placement
// transform of rotated instances.
//
// Record layouts are in legacy_layout.h, included here. Decoders and getters read only what the
// cursor (legacy.h) gives them and never show messages.
#ifndef DF_LEGACY_LEGACY_DECODE_H
#define DF_LEGACY_LEGACY_DECODE_H

#ifndef DF_BUILDING_LIBRARY
#error "legacy/legacy_decode.h is internal to the drawing-file library"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "legacy/legacy_internal.h"
#include "legacy/legacy_layout.h"

// Not installed; a shared libdflegacy exports these for the conversion.

// ---------------------------------------------------------------------------------------------
// Whole records

// Decodes `rec`, a whole record (as LegacyCurrentRecord hands it out), through the layout of its
// kind (legacy_layout.h): its header (kind, flags, hidden bit), its fields in layout order as
// stored, and the text it ends with. Nothing is checked against the valid area and no origin is
// subtracted. 1 with `out` written; 0 when `rec` is shorter than the header word, of a kind
// without a size, too short for its kind, or ends with a text that has no NUL in it (then only
// kind, flags and hidden bit are written, when there is a header word). A null `out` gives 0.
int LegacyDecodeRecord(std::span<const uint8_t> rec, LegacyRecordFields* out);

// ---------------------------------------------------------------------------------------------
// Valid area

// The rectangle of accepted coordinates, one for each thread (set by LegacySetValidArea before
// the thread decodes). Only right and bottom are consulted: a pair (x, y) is valid when
// 0 <= x <= right and 0 <= y <= bottom. It starts all zero.
struct LegacyRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Sets the valid area of the calling thread (null leaves it as it is) / copies it out (null is
// skipped).
void LegacySetValidArea(const LegacyRect* area);
void LegacyGetValidArea(LegacyRect* area);
// 1 when (x, y) lies in the valid area, else 0.
int LegacyPointValid(int16_t x, int16_t y);

// ---------------------------------------------------------------------------------------------
// Decoders
//
// Each reads the record at the cursor of `seg`. 1: the record is of the decoder's kind and
// every checked pair lies in the valid area; the outputs then hold its fields, and with `symbol`
// set the segment origin is subtracted (16-bit, wrapping) from every checked pair. 0: no
// current record, another kind, or a pair outside the valid area (the outputs may have been
// written and mean nothing). A null output is skipped; a text goes to `text` cut to size - 1
// characters and terminated, and a null buffer or size 0 is skipped.

int LegacyReadPoint(const LegacySegment* seg, int16_t* x, int16_t* y, int symbol);
int LegacyReadLine(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol);
int LegacyReadBox6(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol);
int LegacyReadBox7(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol);
int LegacyReadBox9(const LegacySegment* seg, int16_t* x1, int16_t* y1, int16_t* x2, int16_t* y2,
                   int symbol);
// Only the centre is checked and made relative; radius and angles are taken as they are.
int LegacyReadCircle(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius, int symbol);
int LegacyReadArc(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* radius,
                  int16_t* start_angle, int16_t* end_angle, int symbol);
// `points` receives eight values x1, y1, x2, y2, x3, y3, x4, y4, all four pairs checked.
int LegacyReadQuad(const LegacySegment* seg, int16_t* points, int16_t* param, int symbol);
int LegacyReadText(const LegacySegment* seg, int16_t* x, int16_t* y, char* text, size_t size,
                   int symbol);
// `values` receives ten values in record order: type, x1, y1, x2, y2, dx, dy, the parameter at
// 16, width, the parameter at 20. (x1, y1), (x2, y2) and (dx, dy) are checked and made relative.
int LegacyReadKind36(const LegacySegment* seg, int16_t* values, int symbol);

// An instance of a symbol segment (kind 4) named in the record. The position returned is where
// that symbol's origin lands: with `symbol` set, x - (own origin x - symbol origin x) and the
// same for y; otherwise the symbol origin placed by translating to (x, y) and rotating by the
// angle. The angle is returned as recorded. 0 as for every decoder, and also when no symbol
// segment of that name exists (there is no position to offer then). The symbol is looked up by
// the whole recorded name, whatever the size of `name`.
int LegacyReadInstance(const LegacySegment* seg, int16_t* x, int16_t* y, int16_t* angle, char* name,
                       size_t size, int symbol);

// ---------------------------------------------------------------------------------------------
// The record at the cursor

// Kind (header bits 0-5), flags byte (bits 8-15); 0 when there is no current record.
int LegacyRecordKind(const LegacySegment* seg);
int LegacyRecordFlags(const LegacySegment* seg);
// 1 when the hidden bit (7) is set and the record is not an end record, else 0.
int LegacyIsHidden(const LegacySegment* seg);

// Splits a property record at its first '=' into name and value, each cut to its buffer's
// size - 1 and terminated; a buffer that is null or of size 0 is skipped. A text without '=' is
// all name, with an empty value. 0 when the record is not a property record.
int LegacyReadProperty(const LegacySegment* seg, char* name, size_t name_size, char* value,
                       size_t value_size);
// The 32-bit value of a kind-34 record; 0 for another kind (or no record).
int32_t LegacyReadKind34Value(const LegacySegment* seg);
// Stores the value of a kind-41 record through `value` (when not null) and returns 1; 0 for
// another kind.
int LegacyReadKind41Value(const LegacySegment* seg, int16_t* value);

// ---------------------------------------------------------------------------------------------
// Attribute getters: the segment's current attribute state. A null (or closed) segment gives 0,
// except where noted. Colours are 24-bit 0x00BBGGRR values of the legacy palette.

int16_t LegacyGetAttr20(const LegacySegment* seg);
int16_t LegacyGetAttr21(const LegacySegment* seg);
int16_t LegacyGetTextHeight(const LegacySegment* seg);
int16_t LegacyGetTextWidth(const LegacySegment* seg);
// The colour of attribute 24; -1 for a null segment.
int32_t LegacyGetColor(const LegacySegment* seg);
int16_t LegacyGetLineStyle(const LegacySegment* seg);
int16_t LegacyGetLineWeight(const LegacySegment* seg);
// The fill style as result; the fill colour through `color` when it is not null (-1 for a null
// segment, as LegacyGetColor gives).
int16_t LegacyGetFill(const LegacySegment* seg, int32_t* color);
int32_t LegacyGetAttr28(const LegacySegment* seg);
// Copy the text attribute into `buf` (cut to size - 1, terminated; empty for a null segment)
// and return `buf`.
char* LegacyGetAttr29(const LegacySegment* seg, char* buf, size_t size);
int32_t LegacyGetAttr30(const LegacySegment* seg);
char* LegacyGetAttr31(const LegacySegment* seg, char* buf, size_t size);
// The text angle (attribute 35); 270 is text running downward.
int16_t LegacyGetTextAngle(const LegacySegment* seg);
uint16_t LegacyGetAttr43(const LegacySegment* seg);
int32_t LegacyGetAttr44(const LegacySegment* seg);

// ---------------------------------------------------------------------------------------------
// Placement transform

// X = m11·x + m12·y + tx, Y = m21·x + m22·y + ty; while the total angle is 0 the cross terms
// m12·y and m21·x are left out.
struct LegacyTransform {
    double m11 = 1.0;
    double m12 = 0.0;
    double tx = 0.0;
    double m21 = 0.0;
    double m22 = 1.0;
    double ty = 0.0;
    int16_t angle = 0; // total angle rotated by, in degrees
};

// Each does nothing for a null transform.
void LegacyTransformInit(LegacyTransform* t);
void LegacyTransformTranslate(LegacyTransform* t, double x, double y);
// Rotates by `angle` degrees, taken modulo 360 into 0..359; 90, 180 and 270 are exact.
void LegacyTransformRotate(LegacyTransform* t, int16_t angle);
// Maps (*x, *y) in place; each result is limited to -32767..32767 and rounded by LegacyRound.
void LegacyTransformApply(const LegacyTransform* t, int16_t* x, int16_t* y);

// Nearest integer, an exact half going toward minus infinity (2.5 -> 2, -2.5 -> -3). Values
// beyond the int32 range saturate and NaN gives 0.
int32_t LegacyRound(double v);


#endif
