// legacy/legacy_extents.h -- measuring a legacy drawing in its own 16-bit coordinates: the box
// of each primitive record, the extents and origin of each segment, the extents of the whole
// drawing, and the drawing properties of the "attributes" segment with the page limits.
//
// Everything here reads through the cursor of legacy.h, the record layouts of legacy_layout.h
// and the property decoder of legacy_decode.h; nothing is written to the file. Arithmetic is
// done in int and every result is stored as a 16-bit value (wrapping), as the format's own
// fields are.
#ifndef DF_LEGACY_LEGACY_EXTENTS_H
#define DF_LEGACY_LEGACY_EXTENTS_H

#ifndef DF_BUILDING_LIBRARY
#error "legacy/legacy_extents.h is internal to the drawing-file library"
#endif

#include <cstddef>
#include <cstdint>
#include <span>

#include "legacy/legacy_internal.h"

// Not installed; a shared libdflegacy exports these for the conversion.

// A rectangle in legacy coordinates (y grows downward). A default box is the empty box
// (32767, 32767, -32767, -32767) that every widening starts from.
struct LegacyBox {
    int16_t left = 32767;
    int16_t top = 32767;
    int16_t right = -32767;
    int16_t bottom = -32767;
};

// The system segment that holds the drawing properties, and the property names of its records.
inline constexpr const char LEGACY_ATTRIBUTES_SEGMENT[] = "attributes";
inline constexpr const char LEGACY_LIMITS_PROPERTY[] = "$limits";
inline constexpr size_t LEGACY_PROPERTY_NAME_MAX = 80;   // characters of a name compared
inline constexpr size_t LEGACY_PROPERTY_VALUE_MAX = 128; // characters of a value kept

// How deep symbols may place symbols while one segment is measured. A chain deeper than this
// is cut: the instance below the last level contributes nothing (its symbol stays pending and
// is measured in full when asked for on its own). Real drawings nest a few levels.
inline constexpr size_t LEGACY_MAX_SYMBOL_DEPTH = 64;

// ---------------------------------------------------------------------------------------------
// Extents

// Measures the segment when its extents are still pending, then sets its origin to the centre
// of its extents, each coordinate (a + b) / 2 truncated toward zero (an empty segment gets
// 0, 0). The measuring walk starts from a rewind; the caller's cursor, record number and
// attribute state are put back afterwards, and the attribute state reached at the end of the
// stream is kept as the segment's end attribute state. Hidden records are left out. 1, or 0
// for a segment that is not live.
int LegacySegmentExtents(LegacySegment* seg);

// The box of one primitive record of `seg` (normally LegacyCurrentRecord(seg)), using the
// segment's current attribute state for line weight and text size and angle. 1 with `box`
// written; 0 with `box` untouched for a kind that has no box (anything but 4 to 10, 12, 13,
// 14 and 36), a record too short for its kind, a null `box`, and for an instance that offers
// nothing: its symbol segment does not exist, or is being measured already (a symbol that
// places itself, directly or through others: damage the load has noted), or lies deeper than
// LEGACY_MAX_SYMBOL_DEPTH.
// An instance measures its symbol segment on the way.
int LegacyRecordExtents(LegacySegment* seg, std::span<const uint8_t> record, LegacyBox* box);

// Widens the four values given (note the order: top, left, right, bottom) by the extents of
// every layer segment, measuring each (LegacySegmentExtents): left and top take the minimum,
// right and bottom the maximum. 1; 0 when the file is not usable (DF_Error 9) or a pointer is
// null, the values then as they were.
int LegacyDrawingExtents(LegacyFile* file, int16_t* top, int16_t* left, int16_t* right,
                         int16_t* bottom);

// Turns `box` by `angle` degrees (taken as 16 bits; 0 changes nothing) about 0, 0 and replaces
// it by the box around its four turned corners. Sine, cosine and products are single
// precision and each turned coordinate is truncated toward zero, so a turn by 90 need not give
// the exact quarter turn. A null box is skipped.
void LegacyRotateBox(LegacyBox* box, int angle);

// ---------------------------------------------------------------------------------------------
// Properties
//
// The "attributes" segment (kind 2) holds one property record "name=value" per property,
// expected in ascending byte order of the names: a lookup stops at the first name that is not
// smaller than its key, so a property behind a larger name is not found. A rectangle property
// is four properties NAME.top, NAME.left, NAME.right and NAME.bottom with decimal values.
// Lookups rewind the "attributes" segment.

// Copies the value of property `key` into `buffer`, cut to size - 1 and terminated, and returns
// `buffer`. An absent key leaves the buffer empty and sets DF_Error to 18; a drawing without an
// "attributes" segment leaves it empty with DF_Error unchanged (9 for an unusable file). A null
// key is absent; a null buffer or size 0 receives nothing.
char* LegacyGetProperty(LegacyFile* file, const char* key, char* buffer, size_t size);

// Property `key` as a 16-bit integer: its decimal text read as atoi reads it (leading blanks,
// sign, digits, the rest ignored; a value beyond the int range is held at its end), then taken
// as 16 bits. DF_Error is set to 0 for the lookup; an absent key gives 0 and DF_Error gets back
// the value it had; any other failure gives 0 with DF_Error as the lookup set it.
int16_t LegacyGetIntProperty(LegacyFile* file, const char* key);

// Reads the rectangle property `name`: left and right as stored, top the smaller and bottom
// the larger of the values of NAME.top and NAME.bottom. Absent parts read as 0. Always 1; a
// null box receives nothing.
int LegacyGetRectProperty(LegacyFile* file, const char* name, LegacyBox* box);

// The page limits, the rectangle property "$limits"; 0, 0, 0, 0 when the drawing has none.
// Always 1; null pointers are skipped.
int LegacyGetLimits(LegacyFile* file, int16_t* left, int16_t* top, int16_t* right,
                    int16_t* bottom);


#endif
