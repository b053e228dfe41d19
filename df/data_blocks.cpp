// df/data_blocks.cpp -- the data blocks that instance and wall records refer to by key: the
// drawing's two block lists, their system segments "properties" and "walljoints" (loading,
// saving, copying into another drawing), lookups by key and by data, and fresh keys.
//
// The block records (kinds 45 and 46) are laid out in df/record_layout.h.
#include <cstring>
#include <new>

#include "df/df_internal.h"
#include "platform/endian.h"
#include "platform/platform.h"

namespace {

// Keeps blocks of bytes that records refer to by a numeric key, not a pointer, so references can
// be stored in the file. Loading lists each stored block with a pointer into the memory image; new
// blocks own their bytes. Both sorts are then found by key or by the address the caller holds.
// Releasing a block nulls its data pointer but leaves its entry and key listed: getters then give
// null and writers skip it. Writing recreates the system segment and appends one record per live
// block. Both lists share one key counter, which loading raises to the highest key it meets.
void note_key(DF_File* file, uint32_t key) {
    if (key > file->last_block_key) file->last_block_key = key;
}

// Every record of kind `kind` in the system segment `name`, walked in stream order.
template <typename Visit>
int for_each_block_record(DF_File* file, const char* name, int kind, Visit visit) {
    // A missing segment gives 1, as an empty one does: there was nothing to visit.
    DF_Segment* seg = DF_FindSegment(file, name, DF_KIND_SYSTEM);
    if (seg == nullptr) return 1;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        // A record that cannot be had whole comes back empty and is passed over, as is one of
        // another kind; neither makes the walk fail.
        if (rec.empty() || iDF_RecordKind(rec.data()) != kind) continue;
        // A visitor that returns false ends the walk with 0 and leaves the cursor on that record;
        // only a complete walk rewinds it.
        if (!visit(rec)) return 0;
    }
    DF_Rewind(seg);
    return 1;
}

// Recreates the system segment `name` of `target` (empty, append mode); null on failure.
DF_Segment* fresh_system_segment(DF_File* target, const char* name) {
    if (!DF_CreateSegment(target, name, DF_KIND_SYSTEM)) return nullptr;
    DF_Segment* seg = DF_FindSegment(target, name, DF_KIND_SYSTEM);
    // The writers depend on append mode: there iDF_InsertSpace fills in the record's header word
    // with kind and tag, which they never store themselves. In insert mode that word would stay
    // zero and the record would have no kind.
    if (seg) seg->insert_mode = false;
    return seg;
}

// Writes the list front to back, so the newest block becomes the first record. The old segment
// content is given up before the first record is written, and a failure part way leaves the
// records written so far.
int write_property_blocks(const std::deque<DF_PropertyBlock>& blocks, DF_File* target) {
    DF_Segment* seg = fresh_system_segment(target, DF_PROPERTIES_NAME);
    if (seg == nullptr) return 0;
    for (const DF_PropertyBlock& b : blocks) {
        // A detached block keeps its list entry with null data; leaving it out here is what drops
        // it from the stored drawing.
        if (b.data == nullptr) continue;
        uint64_t size = iDF_RecordBytes(DF_REC_BLOB, b.length);
        int32_t x = iDF_InsertSpace(seg, DF_REC_BLOB, static_cast<uint32_t>(size));
        if (x == 0) return 0;
        // The room lies inside one 1024-byte block, so the rest of that block from x covers the
        // whole record.
        uint8_t* r = iDF_BlockRest(target, x).data();
        store_u32(r + DF_BLOB_LENGTH, b.length);
        store_u32(r + DF_BLOB_TAG, b.tag);
        store_u32(r + DF_BLOB_KEY, b.key);
        std::memcpy(r + DF_BLOB_DATA, b.data, b.length);
    }
    return 1;
}

// Works as write_property_blocks does, for records that carry a length and a key but no tag. The
// used flag is not stored and does not decide what is written.
int write_wall_joints(const std::deque<DF_WallJointBlock>& blocks, DF_File* target) {
    DF_Segment* seg = fresh_system_segment(target, DF_WALLJOINTS_NAME);
    if (seg == nullptr) return 0;
    for (const DF_WallJointBlock& b : blocks) {
        if (b.data == nullptr) continue;
        uint64_t size = iDF_RecordBytes(DF_REC_JOINTDATA, b.length);
        int32_t x = iDF_InsertSpace(seg, DF_REC_JOINTDATA, static_cast<uint32_t>(size));
        if (x == 0) return 0;
        uint8_t* r = iDF_BlockRest(target, x).data();
        store_u32(r + DF_JOINTDATA_LENGTH, b.length);
        store_u32(r + DF_JOINTDATA_KEY, b.key);
        std::memcpy(r + DF_JOINTDATA_DATA, b.data, b.length);
    }
    return 1;
}

} // namespace

// Returns 0 only when memory runs out; blocks listed before that stay listed. The entries do not
// own their bytes, so they are valid only while the image exists.
int iDF_LoadPropertyBlocks(DF_File* file) {
    return for_each_block_record(file, DF_PROPERTIES_NAME, DF_REC_BLOB, [&](std::span<uint8_t> rec) {
        try {
            DF_PropertyBlock b;
            b.data = rec.data() + DF_BLOB_DATA;
            // The record's size came from the length: the data fits.
            b.length = load_u32(rec.data() + DF_BLOB_LENGTH);
            b.tag = load_u32(rec.data() + DF_BLOB_TAG);
            b.key = load_u32(rec.data() + DF_BLOB_KEY);
            note_key(file, b.key);
            // Adding at the front reverses stream order: records A, B, C give the list C, B, A. If
            // two records carry the same key, lookups by key therefore find the later one.
            file->property_blocks.push_front(std::move(b));
            return true;
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            return false;
        }
    });
}

int iDF_LoadWallJoints(DF_File* file) {
    return for_each_block_record(file, DF_WALLJOINTS_NAME, DF_REC_JOINTDATA, [&](std::span<uint8_t> rec) {
        try {
            DF_WallJointBlock b;
            b.data = rec.data() + DF_JOINTDATA_DATA;
            b.length = load_u32(rec.data() + DF_JOINTDATA_LENGTH);
            b.key = load_u32(rec.data() + DF_JOINTDATA_KEY);
            note_key(file, b.key);
            file->wall_joint_blocks.push_front(std::move(b));
            return true;
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            return false;
        }
    });
}

// An empty list still recreates the segment, so blocks stored there earlier do not remain.
int iDF_SavePropertyBlocks(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    return write_property_blocks(file->property_blocks, file);
}

int iDF_SaveWallJoints(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    return write_wall_joints(file->wall_joint_blocks, file);
}

// With no source blocks the target is left untouched, its own segment included; otherwise that
// segment is replaced, not merged. Keys are copied unchanged, so records copied with their keys
// still match.
int iDF_CopyPropertyBlocks(DF_File* source, DF_File* target) {
    if (!iDF_CheckFile(source) || !iDF_CheckFile(target)) return 0;
    if (source->property_blocks.empty()) return 1;
    return write_property_blocks(source->property_blocks, target);
}

int iDF_CopyWallJoints(DF_File* source, DF_File* target) {
    if (!iDF_CheckFile(source) || !iDF_CheckFile(target)) return 0;
    if (source->wall_joint_blocks.empty()) return 1;
    return write_wall_joints(source->wall_joint_blocks, target);
}

// Key 0 in a record means no block, so it never matches. A detached block is still found here,
// with null data, and callers must check for that.
DF_PropertyBlock* iDF_FindPropertyBlock(DF_File* file, uint32_t key) {
    if (key == 0) return nullptr;
    for (DF_PropertyBlock& b : file->property_blocks)
        if (b.key == key) return &b;
    return nullptr;
}

// The lookup has a side effect: it marks the block as used. DF_GetWallJoint searches the list
// itself and leaves the flag alone.
DF_WallJointBlock* iDF_FindWallJointBlock(DF_File* file, uint32_t key) {
    if (key == 0) return nullptr;
    for (DF_WallJointBlock& b : file->wall_joint_blocks) {
        if (b.key != key) continue;
        b.used = true;
        return &b;
    }
    return nullptr;
}

// Matches only the exact start address of a block, not a pointer into its middle. The null check
// also keeps detached entries, whose data is null, from matching.
DF_PropertyBlock* iDF_PropertyBlockOf(DF_File* file, const uint8_t* data) {
    if (data == nullptr) return nullptr;
    for (DF_PropertyBlock& b : file->property_blocks)
        if (b.data == data) return &b;
    return nullptr;
}

DF_WallJointBlock* iDF_WallJointBlockOf(DF_File* file, const uint8_t* data) {
    if (data == nullptr) return nullptr;
    for (DF_WallJointBlock& b : file->wall_joint_blocks)
        if (b.data == data) return &b;
    return nullptr;
}

// Gives a key unused in both lists, or 0 when none is left. With last_block_key at 7 it returns 8
// and the counter becomes 8, so the key is spent even if the caller then fails to make its block.
uint32_t iDF_NewBlockKey(DF_File* file) {
    if (file->last_block_key != UINT32_MAX) return ++file->last_block_key;
    // Every key up to the largest is taken in principle; find one that is not.
    auto in_use = [file](uint32_t k) {
        // Detached entries count as in use, so an old key still held by some record cannot come to
        // name a new block.
        for (const DF_PropertyBlock& b : file->property_blocks)
            if (b.key == k) return true;
        for (const DF_WallJointBlock& b : file->wall_joint_blocks)
            if (b.key == k) return true;
        return false;
    };
    // The counter stays at its maximum, so each later call searches again from 1; with 1, 2 and 4
    // taken it gives 3. Stepping past UINT32_MAX wraps k to 0, which ends the loop.
    for (uint32_t k = 1; k != 0; ++k)
        if (!in_use(k)) return k;
    return 0;
}

// Releases the block itself, not just this record's reference: other records with the same key
// keep it, but reading through them then gives null.
int DF_DetachData(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    size_t at = iDF_AttachedAt(iDF_RecordKind(rec.data()));
    if (at == 0) return 0;
    uint32_t key = load_u32(rec.data() + at);
    if (key == 0) return 0;
    // The reference is cleared before the lookup, so a key that matches no block is removed too,
    // although the result is then 0.
    store_u32(rec.data() + at, 0);
    iDF_Touch(seg->file);
    DF_PropertyBlock* b = iDF_FindPropertyBlock(seg->file, key);
    if (b == nullptr) return 0;
    // Swapping with an empty vector gives the memory back now, where clear() could keep the
    // capacity. A loaded block has no storage; its bytes stay in the image.
    if (b->owned) std::vector<uint8_t>().swap(b->storage);
    b->data = nullptr;
    b->length = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Blocks attached to instance and wall records

namespace {

// A block must fit the record that stores it on save, in one 1016-byte record.
constexpr uint32_t MAX_PROPERTY_DATA = 4 * DF_MAX_RECORD_WORDS - DF_BLOB_DATA;
constexpr uint32_t MAX_JOINT_DATA = 4 * DF_MAX_RECORD_WORDS - DF_JOINTDATA_DATA;

std::span<uint8_t> cursor_of(DF_Segment* seg, int kind) {
    if (!iDF_CheckSegment(seg)) return {};
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty() || iDF_RecordKind(rec.data()) != kind) return {};
    return rec;
}

// Where the cursor record keeps its attached block: the byte offset, or 0 when it has none.
size_t attached_field(DF_Segment* seg, std::span<uint8_t>& rec) {
    if (!iDF_CheckSegment(seg)) return 0;
    rec = iDF_CursorRecord(seg);
    return rec.empty() ? 0 : iDF_AttachedAt(iDF_RecordKind(rec.data()));
}

// The live property block whose key is stored at `field` of `rec`, or null.
DF_PropertyBlock* block_at(DF_File* file, std::span<uint8_t> rec, size_t field) {
    DF_PropertyBlock* b = iDF_FindPropertyBlock(file, load_u32(rec.data() + field));
    // Hides detached blocks, which the lookup by key still returns.
    return b && b->data ? b : nullptr;
}

// Leaves length and tag untouched when there is no block, so callers must test the returned
// pointer first.
void* give(DF_PropertyBlock* b, uint32_t* length, uint32_t* tag) {
    if (b == nullptr) return nullptr;
    if (length) *length = b->length;
    if (tag) *tag = b->tag;
    return b->data;
}

} // namespace

// The block is listed before the cursor record is looked at. With attach 0 no record refers to it
// yet, and the returned pointer can be passed to DF_SetWallData. The bytes start as zero for the
// caller to fill.
void* DF_AttachData(DF_Segment* seg, uint32_t length, uint32_t tag, int attach) {
    if (!iDF_CheckSegment(seg)) return nullptr;
    DF_File* file = seg->file;
    // A block larger than a record can hold could never be saved: refuse it now.
    if (length > MAX_PROPERTY_DATA) return nullptr;
    uint32_t key = iDF_NewBlockKey(file);
    if (key == 0) return nullptr;
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        DF_PropertyBlock b;
        // Even a block of length 0 gets one byte, so its data pointer is not null, which would
        // mean detached, and lookups by address can find it.
        b.storage.resize(length ? length : 1);
        b.length = length;
        b.tag = tag;
        b.owned = true;
        b.key = key;
        file->property_blocks.push_front(std::move(b));
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return nullptr;
    }
    // Adding at the front of a deque does not move the other entries, so references to them and
    // pointers to their bytes stay valid.
    DF_PropertyBlock& b = file->property_blocks.front();
    b.data = b.storage.data();
    note_key(file, key);
    if (!attach) return b.data;
    std::span<uint8_t> rec;
    size_t field = attached_field(seg, rec);
    if (field == 0) return nullptr; // the block stays in the drawing's list
    store_u32(rec.data() + field, key);
    iDF_Touch(file);
    return b.data;
}

void* DF_GetAttachedData(DF_Segment* seg, uint32_t* length, uint32_t* tag) {
    std::span<uint8_t> rec;
    size_t field = attached_field(seg, rec);
    if (field == 0) return nullptr;
    return give(block_at(seg->file, rec, field), length, tag);
}

int DF_SetWallData(DF_Segment* seg, void* data, int which) {
    std::span<uint8_t> rec = cursor_of(seg, DF_REC_WALL);
    if (rec.empty()) return 0;
    // The record stores a key, so the pointer must first be traced to a block of this same
    // drawing; null or an unknown address gives 0 and changes nothing.
    DF_PropertyBlock* b = iDF_PropertyBlockOf(seg->file, static_cast<uint8_t*>(data));
    if (b == nullptr) return 0;
    // Only which 1 selects the first field; every other value, 0 included, selects the second. The
    // joint functions differ: there 0 selects one field and every nonzero value the other.
    store_u32(rec.data() + (which == 1 ? DF_WALL_DATA_1 : DF_WALL_DATA_2), b->key);
    iDF_Touch(seg->file);
    return 1;
}

void* DF_GetWallData(DF_Segment* seg, int which, uint32_t* length, uint32_t* tag) {
    std::span<uint8_t> rec = cursor_of(seg, DF_REC_WALL);
    if (rec.empty()) return nullptr;
    return give(block_at(seg->file, rec, which == 1 ? DF_WALL_DATA_1 : DF_WALL_DATA_2), length, tag);
}

// Makes a listed block but ties it to no wall; DF_SetWallJoint does that with the pointer returned
// here. The used flag stays false until then.
void* DF_NewJointData(DF_Segment* seg, uint32_t length) {
    if (!iDF_CheckSegment(seg) || length > MAX_JOINT_DATA) return nullptr;
    DF_File* file = seg->file;
    uint32_t key = iDF_NewBlockKey(file);
    if (key == 0) return nullptr;
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        DF_WallJointBlock j;
        j.storage.resize(length ? length : 1);
        j.length = length;
        j.owned = true;
        j.key = key;
        file->wall_joint_blocks.push_front(std::move(j));
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return nullptr;
    }
    DF_WallJointBlock& j = file->wall_joint_blocks.front();
    j.data = j.storage.data();
    note_key(file, key);
    return j.data;
}

int DF_SetWallJoint(DF_Segment* seg, void* data, int which) {
    std::span<uint8_t> rec = cursor_of(seg, DF_REC_WALL);
    if (rec.empty()) return 0;
    DF_WallJointBlock* j = iDF_WallJointBlockOf(seg->file, static_cast<uint8_t*>(data));
    if (j == nullptr) return 0;
    j->used = true;
    store_u32(rec.data() + (which != 0 ? DF_WALL_JOINT_1 : DF_WALL_JOINT_0), j->key);
    iDF_Touch(seg->file);
    return 1;
}

void* DF_GetWallJoint(DF_Segment* seg, int which) {
    std::span<uint8_t> rec = cursor_of(seg, DF_REC_WALL);
    if (rec.empty()) return nullptr;
    uint32_t key = load_u32(rec.data() + (which != 0 ? DF_WALL_JOINT_1 : DF_WALL_JOINT_0));
    if (key == 0) return nullptr;
    // A freed block still matches by key, but its data is null, so the caller gets null as if no
    // block were there.
    for (DF_WallJointBlock& j : seg->file->wall_joint_blocks)
        if (j.key == key) return j.data;
    return nullptr;
}

// Walls that hold the key are not changed; they simply read null from now on. The length is kept
// too, which does no harm to saving because the null data is tested first.
int DF_FreeJointData(DF_Segment* seg, void* data) {
    if (!iDF_CheckSegment(seg)) return 0;
    DF_WallJointBlock* j = iDF_WallJointBlockOf(seg->file, static_cast<uint8_t*>(data));
    if (j == nullptr) return 0;
    j->used = false;
    if (j->owned) std::vector<uint8_t>().swap(j->storage);
    j->data = nullptr;
    return 1;
}
