// tests/support/store_helpers.cpp -- helpers for tests of the store.
#include "tests/support/store_helpers.h"

#include <cstring>

#include "platform/endian.h"
#include "platform/platform.h"
#include "tests/support/df_fixtures.h"
#include "tests/support/test_env.h"

namespace dft {

// Sets up drawings on disk, places raw records in a segment and reads streams back through its
// cursor. The walks rewind first, so they ignore where the cursor stood and leave it moved.
// Changes reach the disk through a separate flush.
DF_File* open_new_drawing(const std::string& path) {
    write_bytes(path, df_skeleton());
    return DF_Open(path.c_str(), "rw");
}

int32_t put_record(DF_Segment* seg, int kind, uint32_t size, const std::vector<int32_t>& words) {
    int32_t x = iDF_InsertSpace(seg, kind, size);
    if (x == 0) return 0;
    uint8_t* p = iDF_BlockRest(seg->file, x).data();
    store_u32(p, 0xDDFC0000u | static_cast<uint32_t>(kind));
    // Word 0 is the header, so words[i] goes to byte 4 * (i + 1), and words past the size are
    // dropped. With size 8, words[0] lands at byte 4 and a second word would need byte 8, so the
    // loop stops.
    for (size_t i = 0; i < words.size() && 4 * (i + 1) < size; ++i)
        store_i32(p + 4 * (i + 1), words[i]);
    return x;
}

int32_t put_point(DF_Segment* seg, int32_t x, int32_t y) {
    return put_record(seg, DF_REC_POINT, 20, {0, 0, x, y});
}

int32_t put_state(DF_Segment* seg, int kind, int32_t v) { return put_record(seg, kind, 8, {v}); }

std::vector<int> walk_kinds(DF_Segment* seg) {
    std::vector<int> kinds;
    DF_Rewind(seg);
    // The cap ends the walk of a stream that never yields 2.
    for (int k = 0; k != 2 && kinds.size() < 100000;) kinds.push_back(k = DF_NextPrimitive(seg));
    return kinds;
}

std::vector<int32_t> walk_points(DF_Segment* seg) {
    std::vector<int32_t> xs;
    DF_Rewind(seg);
    while (DF_NextPrimitive(seg) != 2) {
        std::span<uint8_t> r = iDF_CursorRecord(seg);
        // Byte 12 is word 3, where put_point stores x after two zero words.
        if (iDF_RecordKind(r.data()) == DF_REC_POINT) xs.push_back(load_i32(r.data() + 12));
    }
    return xs;
}

std::vector<std::vector<uint8_t>> stream_records(DF_Segment* seg) {
    std::vector<std::vector<uint8_t>> out;
    DF_Rewind(seg);
    for (int k = 0; k != 2 && out.size() < 100000;) {
        // The loop tests the kind after the copy, so the end record is kept.
        k = DF_Step(seg);
        std::span<uint8_t> r = iDF_CursorRecord(seg);
        if (r.empty()) break;
        out.emplace_back(r.begin(), r.end());
    }
    return out;
}

bool flush_drawing(DF_File* file) {
    // The saves update the image, so they must come before the flush that writes it.
    iDF_SavePropertyBlocks(file);
    iDF_SaveWallJoints(file);
    if (!iDF_SaveSegmentList(file)) return false;
    file->fd = pf_open(file->name, PF_O_RDWR);
    if (file->fd < 0) return false;
    int rc = iDF_Flush(file);
    pf_close(file->fd);
    file->fd = -1;
    return rc == 1;
}

} // namespace dft
