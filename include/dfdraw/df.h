// SPDX-License-Identifier: MIT
// dfdraw/df.h -- the public interface of the drawing-file store for "DF V2.0 3-D Drawing File"
// drawings: open a drawing whole into memory, walk and edit its segments, save it.
//
// Conventions for every operation below:
// - The header is C (C99 and later) as well as C++: every operation has C linkage.
// - Results are nonzero (or a non-null handle) on success and 0 (or null) on failure; a failing
//   operation sets DF_Error where a code exists for its failure, and no success clears it.
// - Every operation first checks its handle; an invalid handle gives 0 or null, no message.
// - Texts handed out go into the caller's buffer with its size: at most size - 1 characters and
//   a NUL.
// - Conditions without an error code are reported to the user through the message handler
//   ("DF Error: ..." on standard error unless the program installs its own, see
//   DF_SetMessageHandler) and the operation then goes on or fails as documented. The library
//   never ends the process.
#ifndef DFDRAW_DF_H
#define DFDRAW_DF_H

#include <stddef.h>
#include <stdint.h>

#include "dfdraw/export.h"
#include "dfdraw/types.h"

DF_C_BEGIN
DF_API_BEGIN

typedef struct DF_File DF_File;         // an open drawing; released by DF_Close (or a save)
typedef struct DF_Segment DF_Segment;   // one segment of an open drawing; lives as its drawing
typedef struct DF_Position DF_Position; // a saved cursor position; released by DF_DropPosition

// ---------------------------------------------------------------------------------------------
// Errors. The last-error code of the calling thread: drawings handled on different threads do
// not see each other's codes. DF_GetError reads it from any language; C++ callers may also use
// the variable DF_Error itself (read and reset it).
int32_t DF_GetError(void);
#ifdef __cplusplus
extern thread_local int32_t DF_Error;
#endif

typedef enum DF_ErrorCode {
    DF_ERR_NONE = 0,
    DF_ERR_NULL_ARG = 1,          // a required argument (path or mode) is null
    DF_ERR_NO_MEMORY = 4,         // out of memory for the header copy or the image
    DF_ERR_FILE_ACCESS = 5,       // a file cannot be opened, or the mode is not "r" or "rw"
    DF_ERR_READ = 6,              // the header block cannot be read whole
    DF_ERR_NOT_DRAWING = 8,       // not a drawing file of the expected version
    DF_ERR_BAD_HANDLE = 9,        // invalid handle
    DF_ERR_NAME_TOO_LONG = 16,    // property name longer than 80 characters
    DF_ERR_VALUE_TOO_LONG = 17,   // property value longer than 128 characters
    DF_ERR_NO_PROPERTY = 18,      // the property asked for is not present
    DF_ERR_NEEDS_CONVERSION = 20, // a legacy 2-D drawing that must be converted first
} DF_ErrorCode;

// A short English text for `code` ("Out of memory" for 4); "Unknown error" for a code the
// library never sets. The text is static and never changes.
const char* DF_ErrorText(int32_t code);

// The first bytes of every current-format drawing ("DF V2.0 3-D Drawing File", CR, LF), and the
// title of the library's own reports to the message handler.
#define DF_SIGNATURE "DF V2.0 3-D Drawing File\r\n"
#define DF_ERROR_TITLE "DF Error"

// ---------------------------------------------------------------------------------------------
// Messages. The library shows conditions to the user through one message handler, called with a
// title ("DF Error", "DF Convert Error") and a text. The default handler writes one line
// "TITLE: TEXT" on standard error. A program that embeds the library installs its own to decide
// what to show (a dialog, a log, nothing); the operation goes on after the handler returns, as
// after a dismissed message box. `context` is handed to every call. A null handler restores the
// default. There is one handler for the whole process: the reports of every thread without a
// handler of its own reach it (a conversion gathers the reports of its own run and hands them
// on when it ends). It may be replaced at any time, also while other threads report; it must
// itself be safe to call from any thread that uses the library.
typedef void (*DF_MessageHandler)(const char* title, const char* text, void* context);
void DF_SetMessageHandler(DF_MessageHandler handler, void* context);
// A handler for the calling thread alone, in front of the process's: the reports made on this
// thread go to it until it is replaced (a null handler gives the thread back to the process's
// handler). The handler and context it replaces are stored through `old_handler` and
// `old_context` when they are not null, so that a caller can look at the reports of one
// operation and put the previous handler back afterwards.
void DF_SetThreadMessageHandler(DF_MessageHandler handler, void* context,
                                DF_MessageHandler* old_handler, void** old_context);
// Shows a report as the library shows its own: through the calling thread's handler, else the
// process's, else as one line "TITLE: TEXT" on standard error.
void DF_ShowMessage(const char* title, const char* text);

// ---------------------------------------------------------------------------------------------
// Rectangles (DF_Rect, dfdraw/types.h).
void DF_RectSetEmpty(DF_Rect* r);
// 1 when all four sides hold the values of the empty rectangle (as DF_RectSetEmpty leaves
// them): nothing was measured into it. 0 otherwise, and for null.
int DF_RectIsEmpty(const DF_Rect* r);
void DF_RectUnion(DF_Rect* a, const DF_Rect* b);
void DF_RectInflate(DF_Rect* r, int32_t n);

// ---------------------------------------------------------------------------------------------
// Drawing files.

// Creates a new empty drawing at `path` named `title`; a file there before is replaced whole
// (the new file ends where the drawing does). No handle stays open. 1 or 0.
int DF_Create(const char* path, const char* title);
// Opens a drawing whole. `mode` "r" (the handle never writes) or "rw". The file must be
// readable and writable in both modes.
DF_File* DF_Open(const char* path, const char* mode);
// As DF_Open(path, "r") for a file that may be read-only.
DF_File* DF_OpenReadOnly(const char* path);
// Builds a read-only drawing from a complete file image held by the caller (copied; the
// caller keeps its bytes). `path` only names the drawing.
DF_File* DF_OpenFromMemory(const char* path, const uint8_t* bytes, size_t length);
// Opens read-only the drawing that the descriptor `fd` holds (a file the caller opened, for
// instance one it has just written through DF_SaveToDescriptors), as DF_OpenFromMemory opens
// the same bytes: every byte is read with positioned reads (the descriptor's offset does not
// move, and it stays open and the caller's) straight into the drawing's image; the handle has
// no descriptor of its own. `name` names the drawing. `*bytes_read`, when not null, receives
// how many bytes the file gave. Null when the file is shorter than its header or holds no
// current-format drawing (DF_Error 6 or 8), when a read fails (DF_Error 6; `*bytes_read` says
// how far it got), or when memory runs out (DF_Error 4).
DF_File* DF_OpenDescriptor(int fd, const char* name, int64_t* bytes_read);
// Discards the drawing without saving and releases the handle. 1, or 0 (DF_Error 9).
int DF_Close(DF_File* file);

// The version from the header ("V2.0"), in a buffer of the calling thread overwritten by its
// next call.
const char* DF_GetVersion(DF_File* file);
// Header tag: set (at most 988 characters; longer texts are refused with 0) and get (at most
// 15 characters into `out`, which holds at least 16 bytes).
int DF_SetTag(DF_File* file, const char* text);
char* DF_GetTag(DF_File* file, char* out);
// The header tag of a legacy drawing file at `path` into `out` (at least 16 bytes); null on
// failure with DF_Error set (1, 5, 6 or 8).
char* DF_GetLegacyTag(const char* path, char* out);
// Size in bytes and modification time (seconds since 1970, UTC) of the drawing's file; both 0
// when the file cannot be examined.
void DF_GetFileInfo(DF_File* file, int64_t* size_out, int64_t* time_out);

int DF_IsModified(DF_File* file);
int DF_ClearModified(DF_File* file);
int DF_SetModified(DF_File* file);

int DF_GetExtents(DF_File* file, DF_Rect* out);
int DF_ResetExtents(DF_File* file);

// ---------------------------------------------------------------------------------------------
// Segments. Kinds: 2 system, 3 layer, 4 symbol; 1 matches any kind in lookups and walks. A
// segment is named by its name and kind together (names compare exactly). Segment handles stay
// valid until DF_DeleteSegment or the release of their drawing.
enum DF_SegmentKind { DF_KIND_ANY = 1, DF_KIND_SYSTEM = 2, DF_KIND_LAYER = 3, DF_KIND_SYMBOL = 4 };

// Makes the segment `name` of `kind`, or empties it when it exists. 1 when it exists afterwards;
// 0 for an invalid handle (DF_Error 9), a name longer than 223 characters, or no memory.
int DF_CreateSegment(DF_File* file, const char* name, int kind);
// The first segment whose name equals `name` and whose kind is `kind` (any for 1), or null.
DF_Segment* DF_FindSegment(DF_File* file, const char* name, int kind);
// The next segment after `seg` of kind `kind` (any for 1); with `seg` null the walk starts after
// the "segments" segment, which is never returned. Null at the end.
DF_Segment* DF_NextSegment(DF_File* file, DF_Segment* seg, int kind);
// The nearest segment before `seg` (the last one for null) of kind `kind`; never "segments".
DF_Segment* DF_PrevSegment(DF_File* file, DF_Segment* seg, int kind);
// The next segment (from the cursor of `seg`, or from the first segment of `kind` rewound when
// `seg` is null) whose cursor now rests on a selected record; null when there is none.
DF_Segment* DF_NextSelected(DF_File* file, DF_Segment* seg, int kind);
// Removes the segment and its entry; the handle is invalid afterwards.
int DF_DeleteSegment(DF_Segment* seg);
// Forgets the segment's records (they stay in the file's image until the next save rewrites it).
int DF_ClearSegment(DF_Segment* seg);
// Moves every record of the segment by (dx, dy).
int DF_MoveSegmentRecords(DF_Segment* seg, int32_t dx, int32_t dy);
// Reorder the segment list; the segment entries follow.
int DF_MoveSegmentLast(DF_Segment* seg);
int DF_MoveSegmentFirst(DF_Segment* seg);
int DF_MoveSegmentDown(DF_Segment* seg);
int DF_MoveSegmentUp(DF_Segment* seg);

DF_File* DF_GetSegmentFile(DF_Segment* seg);
// A new name or kind goes into the segment's entry at once (deleting and reordering find the
// entry by them). A name longer than 223 characters is refused.
int DF_SetSegmentName(DF_Segment* seg, const char* name);
char* DF_GetSegmentName(DF_Segment* seg, char* out, size_t size);
int DF_SetSegmentKind(DF_Segment* seg, int kind);
int DF_GetSegmentKind(DF_Segment* seg);
void DF_GetSegmentKindAndCategory(DF_Segment* seg, int* kind, int* category);
int DF_SetSegmentWord6(DF_Segment* seg, int32_t v);
int DF_SetSegmentWord7(DF_Segment* seg, int32_t v);
int32_t DF_GetSegmentWord6(DF_Segment* seg);
int32_t DF_GetSegmentWord7(DF_Segment* seg);
int32_t DF_SetSegmentUserValue(DF_Segment* seg, int32_t v);
int32_t DF_GetSegmentUserValue(DF_Segment* seg);
int32_t DF_GetReferenceCount(DF_Segment* seg);

// ---------------------------------------------------------------------------------------------
// Record kinds: the kind DF_Step, DF_NextPrimitive and DF_GetRecordKind give for a record.
typedef enum DF_RecordKind {
    DF_REC_LINK = 1,      // continues the stream elsewhere; never seen by a walk
    DF_REC_END = 2,       // the end of a segment's stream
    DF_REC_SEGENTRY = 3,  // an entry of the segment list
    DF_REC_POINT = 4,
    DF_REC_LINE = 5,
    DF_REC_BOX6 = 6,
    DF_REC_BOX7 = 7,
    DF_REC_CIRCLE = 8,
    DF_REC_BOX9 = 9,
    DF_REC_ARC = 10,
    DF_REC_KIND11 = 11,
    DF_REC_QUAD = 12,
    DF_REC_TEXT = 13,
    DF_REC_INSTANCE = 14, // a placed symbol segment
    DF_REC_PROPERTY = 32, // "name=value"
    DF_REC_KIND36 = 36,
    DF_REC_WALL = 37,
    DF_REC_JOINTDATA = 45, // a wall-joint data block ("walljoints" segment)
    DF_REC_BLOB = 46,      // a property data block ("properties" segment)
} DF_RecordKind;

// What a walk returns once it has passed the last record of a segment.
#define DF_WALK_END DF_REC_END

// Attribute kinds: the state records that set the graphic attributes in force for the item
// records after them (DF_SetColor writes a DF_ATTR_COLOR record, and so on). A walk applies
// them as it passes; DF_Step stops on them.
typedef enum DF_AttributeKind {
    DF_ATTR_20 = 20,
    DF_ATTR_21 = 21,
    DF_ATTR_TEXT_HEIGHT = 22,
    DF_ATTR_TEXT_WIDTH = 23,
    DF_ATTR_COLOR = 24, // 0x00BBGGRR
    DF_ATTR_LINE_STYLE = 25,
    DF_ATTR_LINE_WEIGHT = 26,
    DF_ATTR_FILL = 27, // style and colour
    DF_ATTR_28 = 28,
    DF_ATTR_29 = 29, // a text
    DF_ATTR_30 = 30,
    DF_ATTR_31 = 31, // a text
    DF_ATTR_33 = 33, // a text
    DF_ATTR_43 = 43,
    DF_ATTR_44 = 44,
} DF_AttributeKind;

// ---------------------------------------------------------------------------------------------
// The cursor. A walk is DF_Rewind, then DF_NextPrimitive until it returns DF_WALK_END; after
// each call the cursor is on an item record and the graphic state in force there is current.
// Link records are invisible; state records are applied as the walk passes them.
int DF_Rewind(DF_Segment* seg);
int DF_Step(DF_Segment* seg);          // kind of the record the cursor lands on, or DF_WALK_END
int DF_NextPrimitive(DF_Segment* seg); // kind of the next item record, or DF_WALK_END
int DF_SeekEnd(DF_Segment* seg);
int DF_SeekLast(DF_Segment* seg);
int DF_SeekIndex(DF_Segment* seg, int32_t n); // -2: end record, -3: last record
int32_t DF_GetIndex(DF_Segment* seg);
int DF_AtPrimitive(DF_Segment* seg);
int32_t DF_CountPrimitives(DF_Segment* seg);

// One save slot per segment, the caller's alone (no operation of the library uses it), and a
// list of pushed positions. The slot and a pushed position keep the hold a DF_DeleteRecord
// leaves (the next step stays on the record that took the deleted one's place), as every
// operation that moves the cursor for itself and puts it back does.
int DF_SavePosition(DF_Segment* seg);
int DF_RestorePosition(DF_Segment* seg);
DF_Position* DF_PushPosition(DF_Segment* seg);
int DF_GotoPosition(DF_Segment* seg, DF_Position* position);
void DF_DropPosition(DF_Segment* seg, DF_Position* position);
// Write mode: 0 appends new records at the end of the stream, 1 inserts them in front of the
// cursor record (and leaves the cursor on the new record).
int DF_SetInsertMode(DF_Segment* seg, int on);
int DF_GetInsertMode(DF_Segment* seg);

// Boxes: of the segment (recomputed when stale), of all layer segments, of the cursor record.
int DF_GetSegmentExtents(DF_Segment* seg, DF_Rect* out);
int DF_GetDrawingExtents(DF_File* file, DF_Rect* out);
int DF_GetRecordExtents(DF_Segment* seg, DF_Rect* out);

// ---------------------------------------------------------------------------------------------
// Records. Writers place a new record per the segment's write mode and return 1 when it was
// placed, 0 when nothing was written (invalid segment, no room, an argument that does not fit).
// Readers and modifiers act on the cursor record and return 0 (outputs untouched) when it is
// missing or of another kind. Angles are whole degrees; `rotation` is word 1 of the record.
int DF_WritePoint(DF_Segment* seg, int32_t x, int32_t y);
int DF_WriteLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rotation);
int DF_WriteLineFlags(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      int32_t rotation, int32_t flags);
int DF_WriteBox6(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_WriteBox7(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_WriteBox9(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_WriteCircle(DF_Segment* seg, int32_t x, int32_t y, int32_t radius);
int DF_WriteArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                int32_t rotation);
int DF_WriteQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation);
// Texts longer than 231 characters are refused.
int DF_WriteText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, const char* text);
// Places the symbol segment `name` (kind 4, at most 199 characters); 0 when the drawing has none.
int DF_WriteInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                     float scale_y, const char* name);
// As DF_WriteInstance, with `box` stored as the placed box instead of measuring the symbol (null:
// measured): for a writer that places one symbol many times and knows the box from
// DF_PlacedBox, while the symbol does not change.
int DF_WriteInstanceBoxed(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                          float scale_y, const char* name, const DF_Rect* box);
// The box the symbol segment `name` of `file` covers placed at (x, y) with `rotation` and the
// scales, as DF_WriteInstance measures it. 0 when the drawing has no such symbol.
int DF_PlacedBox(DF_File* file, const char* name, int32_t rotation, float scale_x, float scale_y,
                 int32_t x, int32_t y, DF_Rect* box);
int DF_WriteKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation);
int DF_WriteWall(DF_Segment* seg, const int32_t words[11], int32_t rotation);

int DF_ReadPoint(DF_Segment* seg, int32_t* x, int32_t* y);
int DF_ReadLine(DF_Segment* seg, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2,
                int32_t* rotation);
int DF_ReadBox6(DF_Segment* seg, DF_Rect* rect, int32_t* rotation);
int DF_ReadBox7(DF_Segment* seg, DF_Rect* rect, int32_t* rotation);
int DF_ReadBox9(DF_Segment* seg, DF_Rect* rect, int32_t* rotation);
int DF_ReadCircle(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius);
int DF_ReadArc(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* radius, int32_t* start,
               int32_t* end, int32_t* rotation);
int DF_ReadQuad(DF_Segment* seg, int32_t words[9], int32_t* rotation);
int DF_ReadText(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, char* buffer,
                size_t size);
int DF_ReadInstance(DF_Segment* seg, int32_t* x, int32_t* y, int32_t* rotation, float* scale_x,
                    float* scale_y, char* buffer, size_t size);
int DF_ReadKind36(DF_Segment* seg, int32_t words[8], int32_t* rotation);
int DF_ReadWall(DF_Segment* seg, int32_t words[11], int32_t* rotation);

int DF_ModifyPoint(DF_Segment* seg, int32_t x, int32_t y);
int DF_ModifyLine(DF_Segment* seg, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rotation,
                  int32_t flags);
int DF_ModifyBox6(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_ModifyBox7(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_ModifyBox9(DF_Segment* seg, const DF_Rect* rect, int32_t rotation);
int DF_ModifyCircle(DF_Segment* seg, int32_t x, int32_t y, int32_t radius);
int DF_ModifyArc(DF_Segment* seg, int32_t x, int32_t y, int32_t radius, int32_t start, int32_t end,
                 int32_t rotation);
int DF_ModifyQuad(DF_Segment* seg, const int32_t words[9], int32_t rotation);
int DF_ModifyText(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation);
int DF_ModifyInstance(DF_Segment* seg, int32_t x, int32_t y, int32_t rotation, float scale_x,
                      float scale_y);
int DF_ModifyKind36(DF_Segment* seg, const int32_t words[8], int32_t rotation);
int DF_ModifyWall(DF_Segment* seg, const int32_t words[11], int32_t rotation);

// Header of the cursor record.
int DF_GetRecordKind(DF_Segment* seg);
int DF_SetRecordFlags(DF_Segment* seg, int32_t flags);
// Sets the flags byte and the hidden flag of the item record last appended to `seg` (the last
// record of its stream), wherever the cursor stands: as DF_SeekLast, DF_SetRecordFlags and
// DF_SetHidden with the cursor put back, without the walk.
int DF_SetAppendedFlags(DF_Segment* seg, int32_t flags, int hidden);
// Writes a record of a fixed layout (point, line, the three boxes, circle, arc, four-point
// figure, kind 36, wall) as the kind's writer does, with rotation 0: `words` are its fields
// from byte 12, as many as the kind has (2, 4, 4, 4, 3, 5, 9, 8, 11). The record written then
// gets the flags byte `flags` and the hidden flag. The same bytes and boxes as the writer
// followed by DF_SetAppendedFlags (for a record appended), in one step for writers that write
// many records. 1, or 0 when nothing was written (another kind, no room).
int DF_WriteFixed(DF_Segment* seg, int kind, const int32_t* words, int32_t flags, int hidden);
int DF_GetRecordFlags(DF_Segment* seg);
int DF_SetSelected(DF_Segment* seg, int on);
// Hidden records are no part of the segment's box; hiding or showing one widens the drawing's
// changed area (DF_GetExtents) by its box, as selecting does.
int DF_SetHidden(DF_Segment* seg, int on);
int DF_IsSelected(DF_Segment* seg);
int DF_IsHidden(DF_Segment* seg);
int DF_SetUserWord(DF_Segment* seg, int32_t v);
int32_t DF_GetUserWord(DF_Segment* seg); // -1 when the cursor record has none

int32_t DF_GetInstanceCategory(DF_Segment* seg);
// The symbol segment `name`, after lowering its reference count; null when there is none.
// (DF_DeleteRecord of an instance lowers the count itself.)
DF_Segment* DF_DropSymbolReference(DF_Segment* seg, const char* name);
// Moves the cursor record by (dx, dy) (an instance's placed box follows). Always 0.
int DF_MoveRecord(DF_Segment* seg, int32_t dx, int32_t dy);
// Appends to `destination` a copy of the cursor record of `source` with the graphic state in
// force for it, its flags byte and its hidden flag. A copied instance raises its symbol's
// reference count, as DF_WriteInstance does.
int DF_CopyRecord(DF_Segment* source, DF_Segment* destination);

// Property records: "name=value", name at most 80 characters (else DF_Error 16), value at most
// 128 (else DF_Error 17).
int DF_WriteProperty(DF_Segment* seg, const char* name, const char* value);
int DF_ReadProperty(DF_Segment* seg, char* name_out, size_t name_size, char* value_out,
                    size_t value_size);

// Data blocks of instance and wall records. Blocks belong to the drawing; detaching or freeing
// one empties it, and the next save drops it.
void* DF_AttachData(DF_Segment* seg, uint32_t length, uint32_t tag, int attach);
void* DF_GetAttachedData(DF_Segment* seg, uint32_t* length, uint32_t* tag);
// Releases the property block attached to the cursor instance or wall record. 1 when one was.
int DF_DetachData(DF_Segment* seg);
int DF_SetWallData(DF_Segment* seg, void* data, int which);
void* DF_GetWallData(DF_Segment* seg, int which, uint32_t* length, uint32_t* tag);
void* DF_NewJointData(DF_Segment* seg, uint32_t length);
int DF_SetWallJoint(DF_Segment* seg, void* data, int which);
void* DF_GetWallJoint(DF_Segment* seg, int which);
int DF_FreeJointData(DF_Segment* seg, void* data);

// ---------------------------------------------------------------------------------------------
// Graphic attributes. Setters write a state record only when the value changes (against the end
// of the stream in append mode, against the cursor's state in insert mode) and return 1 when the
// value is in force afterwards, 0 for an invalid segment or when the state record could not be
// placed. Getters read the state at the cursor. Record-level setters give the cursor's item
// record alone another value.
int DF_SetAttr20(DF_Segment* seg, int32_t v);
int DF_SetAttr21(DF_Segment* seg, int32_t v);
int DF_SetTextHeight(DF_Segment* seg, int32_t v);
int DF_SetTextWidth(DF_Segment* seg, int32_t v);
int DF_SetColor(DF_Segment* seg, int32_t v);
int DF_SetLineStyle(DF_Segment* seg, int32_t v);
int DF_SetLineWeight(DF_Segment* seg, int32_t v);
int DF_SetFill(DF_Segment* seg, int32_t style, int32_t color);
int DF_SetAttr28(DF_Segment* seg, int32_t v);
int DF_SetAttr29(DF_Segment* seg, const char* text);
int DF_SetAttr30(DF_Segment* seg, int32_t v);
int DF_SetAttr31(DF_Segment* seg, const char* text);
int DF_SetAttr43(DF_Segment* seg, int32_t v);
int DF_SetAttr44(DF_Segment* seg, int32_t v);

// The graphic state at the start of every walk, in either format: what a record has where no
// state record set otherwise (fill colour white; the legacy format's palette number 15).
#define DF_DEFAULT_TEXT_HEIGHT 13
#define DF_DEFAULT_TEXT_WIDTH 8
#define DF_DEFAULT_FILL_COLOR 0xFFFFFF

// Every attribute a record carries, for DF_SetAttributes. In C++ a new one holds the values at
// the start of a walk; in C, DF_DefaultAttributes fills one with them.
#ifdef __cplusplus
#define DF_DEFAULT_(value) = value
#else
#define DF_DEFAULT_(value)
#endif
typedef struct DF_Attributes {
    int32_t attr20 DF_DEFAULT_(0);
    int32_t attr21 DF_DEFAULT_(0);
    int32_t text_height DF_DEFAULT_(DF_DEFAULT_TEXT_HEIGHT);
    int32_t text_width DF_DEFAULT_(DF_DEFAULT_TEXT_WIDTH);
    int32_t color DF_DEFAULT_(0);
    int32_t attr43 DF_DEFAULT_(0);
    int32_t line_style DF_DEFAULT_(0);
    int32_t line_weight DF_DEFAULT_(0);
    int32_t fill_style DF_DEFAULT_(0);
    int32_t fill_color DF_DEFAULT_(DF_DEFAULT_FILL_COLOR);
    int32_t attr28 DF_DEFAULT_(0);
    int32_t attr44 DF_DEFAULT_(0);
    const char* attr29 DF_DEFAULT_(""); // null is the empty text
    const char* attr31 DF_DEFAULT_("");
    int32_t attr30 DF_DEFAULT_(0);
} DF_Attributes;
#undef DF_DEFAULT_
// Fills `a` with the values at the start of a walk, as a new one holds them in C++.
void DF_DefaultAttributes(DF_Attributes* a);
// Sets all of them as the setters above would, one after the other in this order: 20, 21,
// text height, text width, colour, 43, line style, line weight, fill, 28, 44, 29, 31, 30 (the
// order of a record's full state). 1 when every one is in force afterwards.
int DF_SetAttributes(DF_Segment* seg, const DF_Attributes* a);

int32_t DF_GetAttr20(DF_Segment* seg);
int32_t DF_GetAttr21(DF_Segment* seg);
int32_t DF_GetTextHeight(DF_Segment* seg);
int32_t DF_GetTextWidth(DF_Segment* seg);
int32_t DF_GetColor(DF_Segment* seg); // -1 for an invalid segment
int32_t DF_GetLineStyle(DF_Segment* seg);
int32_t DF_GetLineWeight(DF_Segment* seg);
int32_t DF_GetFill(DF_Segment* seg, int32_t* color); // the style; -1 for an invalid segment
int32_t DF_GetAttr28(DF_Segment* seg);
char* DF_GetAttr29(DF_Segment* seg, char* out, size_t size);
int32_t DF_GetAttr30(DF_Segment* seg);
char* DF_GetAttr31(DF_Segment* seg, char* out, size_t size);
int32_t DF_GetAttr43(DF_Segment* seg);
int32_t DF_GetAttr44(DF_Segment* seg);

int DF_SetRecordAttr20(DF_Segment* seg, int32_t v);
int DF_SetRecordAttr21(DF_Segment* seg, int32_t v);
int DF_SetRecordTextHeight(DF_Segment* seg, int32_t v);
int DF_SetRecordTextWidth(DF_Segment* seg, int32_t v);
int DF_SetRecordColor(DF_Segment* seg, int32_t v);
int DF_SetRecordLineStyle(DF_Segment* seg, int32_t v);
int DF_SetRecordLineWeight(DF_Segment* seg, int32_t v);
int DF_SetRecordFill(DF_Segment* seg, int32_t style, int32_t color);
int DF_SetRecordAttr28(DF_Segment* seg, int32_t v);
int DF_SetRecordAttr29(DF_Segment* seg, const char* text);
int DF_SetRecordAttr30(DF_Segment* seg, int32_t v);
int DF_SetRecordAttr31(DF_Segment* seg, const char* text);
int DF_SetRecordAttr43(DF_Segment* seg, int32_t v);
int DF_SetRecordAttr44(DF_Segment* seg, int32_t v);

// ---------------------------------------------------------------------------------------------
// Record geometry.
int DF_SetRecordRotation(DF_Segment* seg, int32_t rotation);
int32_t DF_GetRecordRotation(DF_Segment* seg);
int DF_SetInstanceScale(DF_Segment* seg, float scale_x, float scale_y);
// Recomputes the placed box of every instance record of the drawing from its symbol segment as
// that stands now, each symbol measured after the symbols it places. An instance that closes a
// cycle of symbols (a symbol placing itself, directly or through others) gets the empty box, as
// does one whose symbol the drawing lacks. 1; 0 for an invalid handle (DF_Error 9) or when
// memory ran out (reported; some boxes may then be left as they were).
int DF_UpdateInstanceBoxes(DF_File* file);
int DF_RotateRecord(DF_Segment* seg, int32_t degrees);

// Deletes the item record at the cursor (the next one when the cursor is on a state record).
// The next step stays on the record that took its place. 1 when a record was deleted. An
// instance's symbol loses the reference the placement counted.
int DF_DeleteRecord(DF_Segment* seg);

// ---------------------------------------------------------------------------------------------
// Drawing properties: "$"-named settings stored as "name=value" property records in the system
// segment "attributes", kept in ascending byte order of their names. Typed forms: boolean ("1";
// false removes the entry), integer/long (decimal; 0 removes), enumerated (a name of a table),
// rectangle (four longs "NAME.top", ".left", ".right", ".bottom"). Getters of absent properties
// give empty, 0, false or -1.
int DF_SetProperty(DF_File* file, const char* name, const char* value);
int DF_DeleteProperty(DF_File* file, const char* name);
char* DF_GetProperty(DF_File* file, const char* name, char* out, size_t size);
int DF_SetBoolProperty(DF_File* file, const char* name, int flag);
int DF_GetBoolProperty(DF_File* file, const char* name);
int DF_SetIntProperty(DF_File* file, const char* name, int32_t value);
int32_t DF_GetIntProperty(DF_File* file, const char* name);
int DF_SetLongProperty(DF_File* file, const char* name, int32_t value);
int32_t DF_GetLongProperty(DF_File* file, const char* name);
// Name tables of the enumerated properties.
enum DF_EnumTable { DF_TABLE_UNITS = 0, DF_TABLE_PAPER = 1, DF_TABLE_DIMMARK = 2 };
int DF_SetEnumProperty(DF_File* file, const char* name, int index, int table);
int DF_GetEnumProperty(DF_File* file, const char* name, int table);
int DF_SetRectProperty(DF_File* file, const char* name, const DF_Rect* rect);
int DF_GetRectProperty(DF_File* file, const char* name, DF_Rect* out);

// The properties the store knows.
int DF_SetName(DF_File* file, const char* text);
char* DF_GetName(DF_File* file, char* out, size_t size);
int DF_SetUnits(DF_File* file, int index);
int DF_GetUnits(DF_File* file);
int DF_SetBackground(DF_File* file, int32_t value);
int32_t DF_GetBackground(DF_File* file);
int DF_SetBlueprint(DF_File* file, int flag);
int DF_GetBlueprint(DF_File* file);
int DF_SetPaper(DF_File* file, int index, const DF_Rect* rect);
int DF_GetPaper(DF_File* file, DF_Rect* out);
int DF_SetLimits(DF_File* file, const DF_Rect* rect);
int DF_GetLimits(DF_File* file, DF_Rect* out);
int DF_SetHouseProperty(DF_File* file, void* data);
int DF_GetHouseProperty(DF_File* file, void** out);
int DF_SetGrid(DF_File* file, int flag, const int32_t spacing[2], int16_t threshold);
int DF_GetGrid(DF_File* file, int32_t spacing[2], int16_t* threshold);
int DF_SetSnap(DF_File* file, int flag, const int32_t spacing[2]);
int DF_GetSnap(DF_File* file, int32_t spacing[2]);
int DF_SetOrthogonal(DF_File* file, int flag);
int DF_GetOrthogonal(DF_File* file);
int DF_SetDimTextHeight(DF_File* file, int32_t value);
int32_t DF_GetDimTextHeight(DF_File* file);
int DF_SetDimTextWidth(DF_File* file, int32_t value);
int32_t DF_GetDimTextWidth(DF_File* file);
int DF_SetDimMark(DF_File* file, int index);
int DF_GetDimMark(DF_File* file);
int DF_SetCurveSegments(DF_File* file, int16_t value);
int16_t DF_GetCurveSegments(DF_File* file);
int DF_SetWallWidth(DF_File* file, int32_t value);
int32_t DF_GetWallWidth(DF_File* file);
int DF_SetCrosshairs(DF_File* file, int flag);
int DF_GetCrosshairs(DF_File* file);

// A segment's description is the drawing property named after the segment.
int DF_SetSegmentDescription(DF_Segment* seg, const char* text);
char* DF_GetSegmentDescription(DF_Segment* seg, char* out, size_t size);

// ---------------------------------------------------------------------------------------------
// Saving. A save writes a complete new file through a temporary drawing and puts it in place;
// the opened file itself is never written. DF_Save with an empty `new_name` saves in place and
// keeps the previous file as ".BAK"; otherwise it writes `new_name` and leaves the opened file
// alone. On success (1) the handle is released; on failure (0) it stays valid. A file a save
// makes anew (under a new name, the ".MMM" copy, DF_SaveTo's file) gets the permissions any new
// file gets, 0666 less the umask; a file it replaces keeps its own, and so do the drawing saved
// in place and its ".BAK".
int DF_Save(DF_File* file, const char* new_name);
int DF_SaveInPlace(DF_File* file);
// Always rewrites and keeps `file` open (its modified flags cleared).
int DF_SaveKeepOpen(DF_File* file, const char* new_name);
// Always rewrites, releases `file` and hands out the written drawing as a new handle.
int DF_SaveAndReopen(DF_File* file, const char* new_name, DF_File** out);
// The save of a ".mdr" name: the drawing, and a reduced copy beside it as ".MMM".
void DF_SaveReduced(DF_File* file, const char* name);
// A new drawing as DF_Create makes it (the default properties, `title` its name), held in memory
// alone under the name `name`: no file is made. 0 when memory runs out (DF_Error 4). Write it
// out with DF_SaveTo or DF_SaveToDescriptors; release it with DF_Close.
DF_File* DF_CreateInMemory(const char* name, const char* title);
// Writes the drawing, complete and flushed, into the file `path` (made when absent, cut to the
// drawing's length otherwise), as DF_Save would write it under a new name; with `reduced_path`,
// also the reduced copy of a ".mdr" save into that file. The drawing stays open and unchanged;
// nothing else is moved or removed. 1 on success. `path` is opened once, following links as any
// open does: a program writing into a folder others can write makes its file itself and uses
// DF_SaveToDescriptors.
int DF_SaveTo(DF_File* file, const char* path, const char* reduced_path);
// As DF_SaveTo, but the records of every layer segment come from `fill` instead of from the
// drawing: the save calls it, in the layer's turn, with the drawing's layer segment and the
// new drawing's segment made for it (its records to be appended there), and `context`. A fill
// that returns 0 fails the save. This lets a program build a large drawing straight into the
// form in which it is saved, without holding its layers twice.
typedef int (*DF_LayerFill)(DF_Segment* source, DF_Segment* target, void* context);
int DF_SaveToFilling(DF_File* file, const char* path, const char* reduced_path, DF_LayerFill fill,
                     void* context);
// As DF_SaveToFilling (`fill` may be null), into files the caller holds open for reading and
// writing: `fd`, and `reduced_fd` for the reduced copy unless it is -1. Each is cut to length 0
// and written from its start through the descriptor alone; both stay open and the caller's
// (syncing them is the caller's too). For a program that made its files safely (O_EXCL, in a
// folder of its own) and must never reach them through a name again.
int DF_SaveToDescriptors(DF_File* file, int fd, int reduced_fd, DF_LayerFill fill,
                         void* context);
// Where the large pieces of the memory images made on the calling thread come from: a large
// image is held mostly in pieces of DF_IMAGE_PIECE_BYTES, and for each the store first asks
// `take(context)`, which hands over a private anonymous mapping of that size, aligned to it and
// zero-filled (its pages may already be in memory: a program can make them ready on another
// thread), or NULL, when the store maps the piece itself. The image owns a piece it was handed
// and unmaps it with the image. `take` NULL: the store maps every piece itself (the default).
// For the calling thread alone, until changed.
#define DF_IMAGE_PIECE_BYTES (2u << 20)
typedef void* (*DF_ImagePieceSource)(void* context);
void DF_SetImagePieceSource(DF_ImagePieceSource take, void* context);

DF_API_END
DF_C_END

#endif
