// df/df_internal.h -- structures, file layout and internal operations of the drawing-file store.
// Only the library (and its white-box tests) may include this header.
#ifndef DF_DF_DF_INTERNAL_H
#define DF_DF_DF_INTERNAL_H

#ifndef DF_BUILDING_LIBRARY
#error "df_internal.h is internal to the drawing-file library; include dfdraw/df.h instead"
#endif

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "df/record_layout.h"
#include "dfdraw/df.h"
#include "platform/endian.h"

// =============================================================================================
// File layout
//
// A drawing file is little-endian: a 1024-byte header block, then whole 1024-byte blocks of
// records. Positions stored in records are word offsets (byte offset / 4, signed 32 bits);
// word offset 0 means none.
//
// Header block
//   OFFSET  SIZE      CONTENT
//   0       27        signature "DF V2.0 3-D Drawing File\r\n" and a NUL
//   27      5         zero
//   32      <= 992    header tag: text, then CR, Ctrl-Z, LF and NUL (empty tag: 0D 1A 0A 00)
//   rest              zero
//
// Records and their fields: df/record_layout.h.
//
// The skeleton of an empty drawing is 2048 bytes: the header block, then at byte 1024 the
// entry of "segments" (first 256, end 269) and an end record at byte 1076, zeros to 2047.

inline constexpr int DF_SIGNATURE_COMPARED = 22; // characters that identify a header
inline constexpr size_t DF_HEADER_BYTES = 1024;
inline constexpr size_t DF_TAG_OFFSET = 32;
inline constexpr size_t DF_TAG_MAX = 988; // DF_HEADER_BYTES - DF_TAG_OFFSET - CR ^Z LF NUL
inline constexpr int32_t DF_BLOCK_WORDS = 256;
inline constexpr size_t DF_BLOCK_BYTES = 1024;
inline constexpr int32_t DF_CHUNK_WORDS = 4096;
inline constexpr size_t DF_CHUNK_BYTES = 16384;
inline constexpr int32_t DF_SEGMENT_LIST_WORD = 256; // first record of "segments"
inline constexpr const char DF_SEGMENTS_NAME[] = "segments";
inline constexpr size_t DF_SEGMENT_NAME_MAX = 223;
// The system segments that store the data blocks.
inline constexpr char DF_PROPERTIES_NAME[] = "properties";
inline constexpr char DF_WALLJOINTS_NAME[] = "walljoints";

// Open modes as recorded in the handle; only the read-write bit allows writing.
inline constexpr int32_t DF_MODE_READ = 0x8000;
inline constexpr int32_t DF_MODE_RDWR = 0x8002;
inline constexpr int32_t DF_MODE_WRITE_BIT = 0x2;

// Record kinds: DF_RecordKind in dfdraw/df.h.

// =============================================================================================
// Structures

// One 16 KiB piece of the memory image: file bytes 16384 * i to 16384 * i + 16383. Zero when
// made (see DF_ImageSlab).
struct DF_ImageChunk {
    std::array<uint8_t, DF_CHUNK_BYTES> data;
    int32_t first_word = 0; // word offset of data[0]
};

// Memory for image chunks, zeroed, in slabs that double in size from one chunk up to 2 MiB:
// a small image stays a few heap blocks, a large one is mostly large mappings (few page faults,
// large pages where the system gives them on request). The chunks in a slab are never freed
// one by one; the image goes as a whole.
struct DF_ImageSlab {
    uint8_t* base = nullptr;
    size_t size = 0;     // bytes mapped
    size_t chunks = 0;   // chunks it holds
    size_t used = 0;     // chunks handed out
    bool mapped = false; // mapped from the system (else from the heap)

    DF_ImageSlab() = default;
    DF_ImageSlab(const DF_ImageSlab&) = delete;
    DF_ImageSlab& operator=(const DF_ImageSlab&) = delete;
    ~DF_ImageSlab();
};

// The graphic attributes in force at one position of a stream. State records change them as a
// walk passes; attribute 33 is an owned text (absent after a reset), copied with the state.
struct DF_GraphicState {
    int32_t attr20 = 0;
    int32_t attr21 = 0;
    int32_t text_height = DF_DEFAULT_TEXT_HEIGHT;
    int32_t text_width = DF_DEFAULT_TEXT_WIDTH;
    int32_t color = 0; // 0x00BBGGRR
    int32_t line_style = 0;
    int32_t line_weight = 0;
    int32_t fill_style = 0;
    int32_t fill_color = DF_DEFAULT_FILL_COLOR;
    int32_t attr28 = 0;
    std::array<char, 132> attr29{}; // up to 131 characters and a NUL
    int32_t attr30 = 0;
    std::array<char, 132> attr31{};
    std::optional<std::string> attr33;
    int32_t attr43 = 0;
    int32_t attr44 = 0;

    bool operator==(const DF_GraphicState&) const = default;
};

// A saved cursor position with the graphic state in force there.
struct DF_Position {
    int32_t cursor = 0;
    DF_GraphicState state;
    // As the save slot keeps it: pushed after a DF_DeleteRecord, the position is on the record
    // that took the deleted one's place, which the next step after a goto must not pass.
    bool hold = false;
};

// A data block that instance and wall records refer to by key. Loaded blocks point into the
// image (the record that stores them); new ones own their bytes.
struct DF_PropertyBlock {
    uint8_t* data = nullptr; // null once detached
    uint32_t key = 0;
    bool owned = false;
    uint32_t length = 0;
    uint32_t tag = 0;
    std::vector<uint8_t> storage; // the bytes of an owned block
};

struct DF_WallJointBlock {
    uint8_t* data = nullptr;
    uint32_t key = 0;
    uint32_t length = 0;
    bool used = false;
    bool owned = false;
    std::vector<uint8_t> storage;
};

struct DF_File {
    std::string name;
    int32_t open_mode = 0;
    std::unique_ptr<std::array<uint8_t, DF_HEADER_BYTES>> header; // null: not a usable handle
    int fd = -1;
    // Chunk i covers words 4096 * i to 4096 * i + 4095, so a word offset finds its chunk by one
    // division. The chunks cover words 0 to size_words - 1 without gaps.
    std::vector<DF_ImageChunk*> image;
    std::vector<std::unique_ptr<DF_ImageSlab>> image_slabs; // what holds the chunks
    // Block lists, most recent first; a deque keeps every node where it is as the list grows.
    std::deque<DF_WallJointBlock> wall_joint_blocks;
    std::deque<DF_PropertyBlock> property_blocks;
    uint32_t last_block_key = 0; // the highest key in use; new blocks take the next one
    int32_t size_words = 0;
    DF_Segment* first_segment = nullptr;
    DF_Segment* last_segment = nullptr;
    std::vector<std::unique_ptr<DF_Segment>> segment_store; // owns the segments, in no order
    // Segments by name, for lookups in O(1); `order` ranks them in list order.
    std::unordered_map<std::string, std::vector<DF_Segment*>> segment_index;
    int64_t next_order = 0;
    bool header_dirty = false;
    bool image_dirty = false;
    bool modified = false;
    DF_Rect extents{};
};

// One segment. Record positions (first, end, cursor, saved cursor) are word offsets into the
// image, 0 for none.
struct DF_Segment {
    char magic[4] = {'!', 's', 'g', '\0'};
    DF_File* file = nullptr;
    std::string name;
    int32_t kind = 0;
    int32_t category = 0;
    int32_t user_value = 0;
    DF_Segment* next = nullptr;
    DF_Segment* prev = nullptr;
    int32_t first = 0;
    int32_t end = 0;
    int32_t cursor = 0;
    DF_GraphicState current;
    DF_GraphicState end_state;
    DF_Rect extents{};
    bool extents_stale = true;
    bool hold = false;
    int32_t entry_word7 = -1;
    int32_t entry_word6 = 1;
    bool insert_mode = false;
    int32_t ref_count = 0;
    std::list<DF_Position> positions;
    int32_t saved_cursor = 0;
    DF_GraphicState saved_state;
    bool loaded = false;
    int32_t index = -1;
    int32_t saved_index = -1;
    // A walk ends for good when it meets a position it cannot read, until the next rewind;
    // `moves` bounds a walk so that a link cycle ends. The save slot keeps both.
    bool at_end = false;
    int64_t moves = 0;
    bool saved_at_end = false;
    int64_t saved_moves = 0;
    bool saved_hold = false;
    int64_t order = 0; // rises along the segment list
    // Where the last record appended at the end of the stream starts (0: none known). Checked
    // against `end` before use, since later edits may have moved it.
    int32_t last_appended = 0;
};

// =============================================================================================
// Reports (title "DF Error"); each returns after the report, and the caller goes on.
void iDF_OutOfMemory();
void iDF_IOError();
void iDF_InternalError();
void iDF_ErrorBox(const char* text);

// =============================================================================================
// Drawing file
int iDF_CheckFile(const DF_File* file);
void iDF_Free(DF_File* file);
bool iDF_HeaderIs(const uint8_t* header, const char* signature);
bool iDF_CanWrite(const DF_File* file);
// Writes the 2048-byte skeleton of an empty drawing at `path`, which holds nothing else
// afterwards (created when absent, cut when longer). 1, or 0 when the file cannot be opened or
// written (the latter reported).
int iDF_WriteSkeleton(const char* path);
// A new empty drawing (the 2048-byte skeleton) in memory alone, named `name`, open for reading
// and writing, exactly as an open of a file holding the skeleton makes it; no file is made.
// Null when memory ran out (DF_Error 4).
DF_File* iDF_OpenSkeleton(const std::string& name);
// Marks the image changed: the next flush writes it and a save rewrites the file.
inline void iDF_Touch(DF_File* file) {
    file->image_dirty = true;
    file->modified = true;
}

// =============================================================================================
// Memory image
//
// Positions are word offsets everywhere, in the image as in the file. Arithmetic on them (room
// left in a block, end of a block, which chunk holds a word) is O(1).

// Reads the whole file (from `fd`) into a new image: 1, 0 when memory ran out (reported), -1
// when the file could not be read whole.
int iDF_ReadImage(DF_File* file);
int iDF_ImageFromMemory(DF_File* file, const uint8_t* bytes, size_t length);
void iDF_FreeImage(DF_File* file);
int iDF_Flush(DF_File* file);
int iDF_WriteHeader(DF_File* file);

// Appends a zeroed 1024-byte block at the end of the image and returns its word offset; 0 after
// the "Out of Memory!" report.
int32_t iDF_AppendBlock(DF_File* file);
// The word offset just past the block that holds `w`; 0 after the "iDF_EndOfBuffer" report when
// `w` is not inside the image.
int32_t iDF_EndOfBuffer(DF_File* file, int32_t w);
// The bytes from word offset `w` to the end of its 1024-byte block, clipped to the image; empty
// when `w` is 0 or outside the image. Every record access goes through here, so a record that
// would cross its block or leave the image is never read.
std::span<uint8_t> iDF_BlockRest(DF_File* file, int32_t w);
// Validates a stored word offset: 0 stays 0; an offset outside the image is reported
// ("iDF_ConvertThisOffset") and gives 0.
int32_t iDF_ConvertThisOffset(DF_File* file, int32_t w);
// Checks the block references of every record after loading: keys that match no block become
// 0, wall-joint blocks in use are marked, and instance records get the category of the symbol
// segment they name, whose reference count they raise.
void iDF_OffsetsToPtrs(DF_File* file);
// A stream whose links lead back onto records it has passed is walked once more on every lap
// (until a walk's bound on moves ends it), and a save would keep every lap. At open each stream
// is walked once, noting the runs of records between its links; the link that leads into a run
// passed before, or after which the records run into one, becomes the stream's end record (both
// are two words: kind, then the target or 0), so that every walk and every save meets each
// record once. Each cut stream is reported. `seg` null:
// the stream of the segment list (before it is loaded); else that segment's, whose end follows.
void iDF_CutLinkCycle(DF_File* file, DF_Segment* seg);
DF_PropertyBlock* iDF_FindPropertyBlock(DF_File* file, uint32_t key);
DF_WallJointBlock* iDF_FindWallJointBlock(DF_File* file, uint32_t key);
// The block whose bytes start at `data`, or null.
DF_PropertyBlock* iDF_PropertyBlockOf(DF_File* file, const uint8_t* data);
DF_WallJointBlock* iDF_WallJointBlockOf(DF_File* file, const uint8_t* data);
// A key that no block of the drawing uses yet.
uint32_t iDF_NewBlockKey(DF_File* file);

// =============================================================================================
// Records

// Size in bytes of the record at the start of `rest` (the bytes up to the end of its block).
// 0, after the "iDF_GetSize" report, for a kind without a size. A size larger than
// rest.size() means the record does not fit its block.
uint64_t iDF_GetSize(std::span<const uint8_t> rest);
// The record at word offset `w` with its whole size, or empty when there is none there that
// fits its block (reported as for iDF_GetSize, or as an internal error).
std::span<uint8_t> iDF_RecordAt(DF_File* file, int32_t w);
// The cursor record of `seg`, or empty.
std::span<uint8_t> iDF_CursorRecord(DF_Segment* seg);
// The same, written out here for readers outside the store's library that walk with DF_Step
// (the proof of a conversion, which as a shared library reaches the store through df.h alone):
// the record the walk landed on, or empty where there is none that fits its block. Nothing is
// reported; the step that landed there has reported what it met.
inline std::span<const uint8_t> iDF_LandedRecord(const DF_Segment* seg) {
    const DF_File* file = seg->file;
    const int32_t w = seg->cursor;
    if (w <= 0 || w >= file->size_words) return {};
    const size_t chunk = static_cast<size_t>(w / DF_CHUNK_WORDS);
    if (chunk >= file->image.size()) return {};
    const int32_t end = std::min((w / DF_BLOCK_WORDS + 1) * DF_BLOCK_WORDS, file->size_words);
    const uint8_t* p = file->image[chunk]->data.data() + 4 * static_cast<size_t>(w % DF_CHUNK_WORDS);
    const size_t rest = 4 * static_cast<size_t>(end - w);
    if (rest < 4) return {};
    const DF_RecordLayout& l = iDF_Layout(iDF_RecordKind(p));
    if (!l.known() || (l.tail != DF_Tail::None && rest < l.length_at + 4u)) return {};
    const uint64_t size = l.tail == DF_Tail::None ? l.fixed
                                                  : iDF_RecordBytes(l, load_u32(p + l.length_at));
    if (size > rest) return {};
    return {p, static_cast<size_t>(size)};
}
// Places a complete record prepared by the caller (its size from its own words) per the
// segment's write mode. iDF_WriteRecord is for primitive records: it puts the tag in, clears the
// hidden and selected flags and the user word, and widens the cached boxes; iDF_WriteState is
// for state and property records: bits 6 to 15 are cleared. 1, or 0 when no room could be had.
int iDF_WriteRecord(DF_Segment* seg, std::span<const uint8_t> record);
int iDF_WriteState(DF_Segment* seg, std::span<const uint8_t> record);
// iDF_WriteRecord, then the record written gets the flags byte `flags` and the hidden flag.
int iDF_WriteRecordFlagged(DF_Segment* seg, std::span<const uint8_t> record, int flags, int hidden);
// The placed box (DF_INSTANCE_BOX) of the cursor record of `seg` into *out: 1, or 0 (out
// untouched) when the cursor is not on an instance record.
int iDF_GetInstanceBox(DF_Segment* seg, DF_Rect* out);
// Writes an 8-byte terminator at word offset `w`: a link (kind 1) to `value`, or the end
// record (kind 2, value 0).
void iDF_WriteLink(DF_File* file, int32_t w, int kind, int32_t value);

// =============================================================================================
// Graphic state
void iDF_ResetState(DF_GraphicState& state);
// Applies the state record `record` to `current`: 0 for a state or link record, 1 for every
// other record.
int iDF_ApplyState(DF_Segment* seg, std::span<const uint8_t> record);
bool iDF_IsStateKind(int kind);

// =============================================================================================
// Segments and cursor

// A segment handle that its drawing has not released (its tag intact). Asked for every record
// a writer or reader touches, so it is compared in place.
inline int iDF_CheckSegment(const DF_Segment* seg) {
    return seg != nullptr && seg->magic[0] == '!' && seg->magic[1] == 's' && seg->magic[2] == 'g' &&
           seg->magic[3] == '\0';
}
int32_t iDF_SegmentCategory(const char* name, int32_t kind);
// Makes a segment structure (not yet listed) with the values of a new segment. Null when
// memory runs out.
std::unique_ptr<DF_Segment> iDF_NewSegment(DF_File* file, const std::string& name, int32_t kind);
// Appends `seg` at the end of the drawing's segment list, which takes ownership.
DF_Segment* iDF_ListSegment(DF_File* file, std::unique_ptr<DF_Segment> seg);
int iDF_FreeSegment(DF_Segment* seg);
// The first segment in list order of `name` whose kind is `kind` itself: unlike DF_FindSegment,
// kind 1 (DF_KIND_ANY), which a damaged entry may store, finds only a segment of kind 1.
DF_Segment* iDF_FindSegmentOfKind(DF_File* file, const char* name, int kind);
// Makes a new, empty segment with its entry at the end of the list, whatever segments of that
// name there are already (DF_CreateSegment empties one of them instead); null when it cannot be
// made (a name longer than DF_SEGMENT_NAME_MAX, no room, no memory).
DF_Segment* iDF_MakeSegment(DF_File* file, const char* name, int kind);
// Renumbers the list order of every segment after the list was reordered.
void iDF_RenumberSegments(DF_File* file);
int iDF_DetachRecords(DF_Segment* seg);
int iDF_LoadSegmentList(DF_File* file);
int iDF_SaveSegmentList(DF_File* file);
int iDF_AddSegmentEntry(DF_Segment* seg);
// Rewrite the entry of `seg` (found by its present name and kind) for the name or the kind it
// is about to take; the entry keeps its place in the list. A rename is false when the new entry
// could not be made (the old one stays).
bool iDF_RenameSegmentEntry(DF_Segment* seg, const std::string& name);
void iDF_SetSegmentEntryKind(DF_Segment* seg, int kind);

// A cursor position an operation keeps for itself (as DF_SavePosition keeps one in the
// segment's slot), so that the caller's own saved position is never overwritten. `hold` goes
// along: after DF_DeleteRecord the cursor stands on the record that took the deleted one's
// place, which the next step must not pass, and a position put back must still say so.
struct DF_KeptCursor {
    int32_t cursor = 0;
    int32_t index = -1;
    DF_GraphicState state;
    bool at_end = false;
    int64_t moves = 0;
    bool hold = false;
};
void iDF_KeepCursor(DF_Segment* seg, DF_KeptCursor& out);
void iDF_PutCursor(DF_Segment* seg, const DF_KeptCursor& kept);

// The walks of a stream: links are followed through their word offsets, which are checked
// against the image on the way, so the stored form needs no conversion first.
int iDF_StepStored(DF_Segment* seg);
int iDF_NextPrimitiveStored(DF_Segment* seg);
// The next record after `w` in the same block; 0 when the record at `w` cannot be stepped over.
int32_t iDF_NextRecord(DF_File* file, int32_t w);
int iDF_UpdateEndState(DF_Segment* seg);
// The whole walk state of a segment's cursor, put back when the keeper goes out of scope, so
// that a walk nested inside another walk of the same segment (an instance measuring its own
// symbol segment) leaves the outer one where it was. The graphic state is moved out and back
// (nothing is allocated); the inner walk starts with a rewind, which gives it a fresh one.
class DF_CursorKeeper {
  public:
    explicit DF_CursorKeeper(DF_Segment* seg)
        : seg_(seg), cursor_(seg->cursor), index_(seg->index), current_(std::move(seg->current)),
          hold_(seg->hold), at_end_(seg->at_end), moves_(seg->moves) {}
    ~DF_CursorKeeper() {
        seg_->cursor = cursor_;
        seg_->index = index_;
        seg_->current = std::move(current_);
        seg_->hold = hold_;
        seg_->at_end = at_end_;
        seg_->moves = moves_;
    }
    DF_CursorKeeper(const DF_CursorKeeper&) = delete;
    DF_CursorKeeper& operator=(const DF_CursorKeeper&) = delete;

  private:
    DF_Segment* seg_;
    int32_t cursor_;
    int32_t index_;
    DF_GraphicState current_;
    bool hold_;
    bool at_end_;
    int64_t moves_;
};
// Widens the segment's and the drawing's boxes by the box of `record` under `state` (the state
// in force for it: `current` for the cursor record, `end_state` for one just appended).
int iDF_GrowExtents(DF_Segment* seg, const DF_GraphicState& state, std::span<const uint8_t> record);

// =============================================================================================
// Blocks
//
// A record stream lives in 1024-byte blocks chained by link records; a block's records end with
// a terminator (a link, or the end record of the stream). A record is placed only where it and
// a two-word terminator behind it fit, so the largest record is 254 words.
inline constexpr int32_t DF_MAX_RECORD_WORDS = DF_BLOCK_WORDS - 2;

// Room for a new record of `size` bytes (a multiple of 4) per the segment's write mode: its word
// offset, or 0 when no room could be had (the stream is then unchanged). In append mode the
// room's header word already holds `kind` and the tag; in insert mode the room is all zero.
int32_t iDF_InsertSpace(DF_Segment* seg, int kind, uint32_t size);
// Whether iDF_InsertSpace puts a record of `seg` at the end of its stream.
bool iDF_Appends(DF_Segment* seg);
// The room iDF_InsertSpace gives an appended record of `size` bytes when the last block of the
// stream has it (its word offset in *x, its bytes to be written by the caller), or null: the
// caller then takes the general path, which may start a block.
uint8_t* iDF_AppendInLastBlock(DF_Segment* seg, uint32_t size, int32_t* x);
void iDF_AdjustSavedPosition(DF_Segment* seg, int32_t from, int32_t to, int32_t target,
                             int32_t shift);

// =============================================================================================
// Data blocks ("properties" and "walljoints" segments)
int iDF_LoadPropertyBlocks(DF_File* file);
int iDF_LoadWallJoints(DF_File* file);
int iDF_SavePropertyBlocks(DF_File* file);
int iDF_SaveWallJoints(DF_File* file);
int iDF_CopyPropertyBlocks(DF_File* source, DF_File* target);
int iDF_CopyWallJoints(DF_File* source, DF_File* target);

// =============================================================================================
// Drawing properties (df/properties.cpp)

// The "attributes" segment, created when the drawing has none; null for an invalid handle or
// when memory runs out.
DF_Segment* iDF_AttributesSegment(DF_File* file);
char* iDF_EnumName(int index, int table, char* out, size_t size);
int iDF_EnumIndex(const char* text, int table);
// Sets the default drawing properties of a new drawing named `title`.
int iDF_SetDefaultProperties(DF_File* file, const char* title);
// The property-block key that "$houseproperty" holds, 0 when there is none. Unlike the getters
// it makes no "attributes" segment, and leaves DF_Error and every cursor as they were.
uint32_t iDF_HousePropertyKey(DF_File* file);

// =============================================================================================
// Saving (df/saving.cpp)

// A new empty drawing (the 2048-byte skeleton) in the temporary directory, opened "rw"; null
// when none could be made.
DF_File* iDF_CreateTempFile();
// A new empty drawing to be written into the open file `fd` (cut to length 0 now; its
// descriptor stays the caller's), opened "rw" in memory; null when it could not be made.
DF_File* iDF_CreateDrawingOn(int fd, const std::string& name);
void iDF_CopySegments(DF_File* target, DF_File* source);
// Moves a file; true when it is at `to` afterwards.
bool iDF_MoveFile(const std::string& from, const std::string& to);
void iDF_CopyReduced(DF_File* target, DF_File* source);
bool iDF_KeepInReduced(DF_Segment* seg);

// =============================================================================================
// Record extents (df/extents.cpp)

// The box of `record` of `seg` under the graphic state `state`; 0 (box empty) for a kind
// without a box.
int iDF_RecordExtents(DF_Segment* seg, const DF_GraphicState& state,
                      std::span<const uint8_t> record, DF_Rect* box);

// iDF_PlacedSegmentExtents with the cursor of `symbol` kept as it was.
void iDF_PlacedBoxOf(DF_Segment* symbol, const char* name, int32_t rotation, float scale_x,
                     float scale_y, int32_t x, int32_t y, DF_Rect* box);
int iDF_CopyInstance(DF_Segment* source, DF_Segment* destination);
// Recomputes the placed box (DF_INSTANCE_BOX) of the instance record `record`, which lies in the
// segment `holder`, from the symbol segment it names (the empty rectangle when there is none).
// The cursor of `holder` is left as it was, even when the instance names its own segment.
void iDF_RefreshInstanceBox(DF_Segment* holder, std::span<uint8_t> record);
// The box of the symbol segment `symbol` placed with `rotation`, the two scales and the offset
// (x, y); empty for a null or invalid segment.
void iDF_PlacedSegmentExtents(DF_Segment* symbol, const char* name, int32_t rotation,
                              float scale_x, float scale_y, int32_t x, int32_t y, DF_Rect* box);

#endif
