// df/data_blocks.cpp -- the data blocks that instance and wall records refer to by key: the
// drawing's two block lists, their system segments "properties" and "walljoints" (loading,
// saving, copying into another drawing), lookups by key and by data, and fresh keys.
//
// Property-block record (kind 46) in "properties"; size 24 + n, rounded
//   OFFSET  SIZE  CONTENT
//   0       4     record header word
//   4       8     zero
//   12      4     length n of the data
//   16      4     tag
//   20      4     key
//   24      n     data, zero-padded
// Wall-joint record (kind 45) in "walljoints"; size 20 + n, rounded
//   12      4     length n
//   16      4     key
//   20      n     data, zero-padded
#include <cstring>
#include <new>

#include "df/df_internal.h"
#include "platform/endian.h"

namespace {

constexpr char PROPERTIES_NAME[] = "properties";
constexpr char WALLJOINTS_NAME[] = "walljoints";
constexpr size_t BLOB_HEADER = 24;
constexpr size_t JOINT_HEADER = 20;

uint32_t rounded(uint32_t n) { return (n + 3) & ~3u; }

void note_key(DF_File* file, uint32_t key) {
    if (key > file->last_block_key) file->last_block_key = key;
}

// Every record of kind `kind` in the system segment `name`, walked in stream order.
template <typename Visit>
int for_each_block_record(DF_File* file, const char* name, int kind, Visit visit) {
    DF_Segment* seg = DF_FindSegment(file, name, DF_KIND_SYSTEM);
    if (seg == nullptr) return 1;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != DF_REC_END) {
        std::span<uint8_t> rec = iDF_CursorRecord(seg);
        if (rec.empty() || iDF_RecordKind(rec.data()) != kind) continue;
        if (!visit(rec)) return 0;
    }
    DF_Rewind(seg);
    return 1;
}

// Recreates the system segment `name` of `target` (empty, append mode); null on failure.
DF_Segment* fresh_system_segment(DF_File* target, const char* name) {
    if (!DF_CreateSegment(target, name, DF_KIND_SYSTEM)) return nullptr;
    DF_Segment* seg = DF_FindSegment(target, name, DF_KIND_SYSTEM);
    if (seg) seg->insert_mode = false;
    return seg;
}

int write_property_blocks(const std::deque<DF_PropertyBlock>& blocks, DF_File* target) {
    DF_Segment* seg = fresh_system_segment(target, PROPERTIES_NAME);
    if (seg == nullptr) return 0;
    for (const DF_PropertyBlock& b : blocks) {
        if (b.data == nullptr) continue;
        int32_t x = iDF_InsertSpace(seg, DF_REC_BLOB, rounded(static_cast<uint32_t>(BLOB_HEADER) + b.length));
        if (x == 0) return 0;
        uint8_t* r = iDF_BlockRest(target, x).data();
        store_u32(r + 12, b.length);
        store_u32(r + 16, b.tag);
        store_u32(r + 20, b.key);
        std::memcpy(r + BLOB_HEADER, b.data, b.length);
    }
    return 1;
}

int write_wall_joints(const std::deque<DF_WallJointBlock>& blocks, DF_File* target) {
    DF_Segment* seg = fresh_system_segment(target, WALLJOINTS_NAME);
    if (seg == nullptr) return 0;
    for (const DF_WallJointBlock& b : blocks) {
        if (b.data == nullptr) continue;
        int32_t x = iDF_InsertSpace(seg, DF_REC_JOINTDATA, rounded(static_cast<uint32_t>(JOINT_HEADER) + b.length));
        if (x == 0) return 0;
        uint8_t* r = iDF_BlockRest(target, x).data();
        store_u32(r + 12, b.length);
        store_u32(r + 16, b.key);
        std::memcpy(r + JOINT_HEADER, b.data, b.length);
    }
    return 1;
}

} // namespace

int iDF_LoadPropertyBlocks(DF_File* file) {
    return for_each_block_record(file, PROPERTIES_NAME, DF_REC_BLOB, [&](std::span<uint8_t> rec) {
        try {
            DF_PropertyBlock b;
            b.data = rec.data() + BLOB_HEADER;
            b.length = load_u32(rec.data() + 12); // the record's size came from it: it fits
            b.tag = load_u32(rec.data() + 16);
            b.key = load_u32(rec.data() + 20);
            note_key(file, b.key);
            file->property_blocks.push_front(std::move(b));
            return true;
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            return false;
        }
    });
}

int iDF_LoadWallJoints(DF_File* file) {
    return for_each_block_record(file, WALLJOINTS_NAME, DF_REC_JOINTDATA, [&](std::span<uint8_t> rec) {
        try {
            DF_WallJointBlock b;
            b.data = rec.data() + JOINT_HEADER;
            b.length = load_u32(rec.data() + 12);
            b.key = load_u32(rec.data() + 16);
            note_key(file, b.key);
            file->wall_joint_blocks.push_front(std::move(b));
            return true;
        } catch (const std::bad_alloc&) {
            iDF_OutOfMemory();
            return false;
        }
    });
}

int iDF_SavePropertyBlocks(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    return write_property_blocks(file->property_blocks, file);
}

int iDF_SaveWallJoints(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    return write_wall_joints(file->wall_joint_blocks, file);
}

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

DF_PropertyBlock* iDF_FindPropertyBlock(DF_File* file, uint32_t key) {
    if (key == 0) return nullptr;
    for (DF_PropertyBlock& b : file->property_blocks)
        if (b.key == key) return &b;
    return nullptr;
}

DF_WallJointBlock* iDF_FindWallJointBlock(DF_File* file, uint32_t key) {
    if (key == 0) return nullptr;
    for (DF_WallJointBlock& b : file->wall_joint_blocks) {
        if (b.key != key) continue;
        b.used = true;
        return &b;
    }
    return nullptr;
}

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

uint32_t iDF_NewBlockKey(DF_File* file) {
    if (file->last_block_key != UINT32_MAX) return ++file->last_block_key;
    // Every key up to the largest is taken in principle; find one that is not.
    auto in_use = [file](uint32_t k) {
        for (const DF_PropertyBlock& b : file->property_blocks)
            if (b.key == k) return true;
        for (const DF_WallJointBlock& b : file->wall_joint_blocks)
            if (b.key == k) return true;
        return false;
    };
    for (uint32_t k = 1; k != 0; ++k)
        if (!in_use(k)) return k;
    return 0;
}

int DF_DetachData(DF_Segment* seg) {
    if (!iDF_CheckSegment(seg)) return 0;
    std::span<uint8_t> rec = iDF_CursorRecord(seg);
    if (rec.empty()) return 0;
    size_t at;
    switch (iDF_RecordKind(rec.data())) {
    case DF_REC_INSTANCE: at = 28; break;
    case DF_REC_WALL: at = 44; break;
    default: return 0;
    }
    uint32_t key = load_u32(rec.data() + at);
    if (key == 0) return 0;
    store_u32(rec.data() + at, 0);
    iDF_Touch(seg->file);
    DF_PropertyBlock* b = iDF_FindPropertyBlock(seg->file, key);
    if (b == nullptr) return 0;
    if (b->owned) std::vector<uint8_t>().swap(b->storage);
    b->data = nullptr;
    b->length = 0;
    return 1;
}
