// df/file.cpp -- the open drawing: create, open (from a file or from memory), check, close and
// release a handle; version and header tag; file facts; modified flags; extents; rectangles;
// the "DF Error" reports and DF_Error itself.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "df/df_internal.h"
#include "df/read_back.h"
#include "platform/endian.h"
#include "platform/platform.h"

thread_local int32_t DF_Error = DF_ERR_NONE;

// ---------------------------------------------------------------------------------------------
// Reports

void iDF_ErrorBox(const char* text) { pf_message_box(DF_ERROR_TITLE, text); }
void iDF_OutOfMemory() { iDF_ErrorBox("Out of Memory!"); }
void iDF_IOError() { iDF_ErrorBox("I/O Error"); }
void iDF_InternalError() { iDF_ErrorBox("Internal Error!"); }

// ---------------------------------------------------------------------------------------------
// Rectangles

void DF_RectSetEmpty(DF_Rect* r) {
    if (r == nullptr) return;
    r->left = r->top = 0xFFFFFF;
    r->right = r->bottom = -2147483647;
}

int DF_RectIsEmpty(const DF_Rect* r) {
    if (r == nullptr) return 0;
    return r->left == 0xFFFFFF && r->top == 0xFFFFFF && r->right == -2147483647 &&
           r->bottom == -2147483647;
}

void DF_RectUnion(DF_Rect* a, const DF_Rect* b) {
    if (a == nullptr || b == nullptr) return;
    if (b->left < a->left) a->left = b->left;
    if (b->top < a->top) a->top = b->top;
    if (b->right > a->right) a->right = b->right;
    if (b->bottom > a->bottom) a->bottom = b->bottom;
}

void DF_RectInflate(DF_Rect* r, int32_t n) {
    if (r == nullptr) return;
    // Wrapping arithmetic, as 32-bit integers behave in the file format.
    auto add = [](int32_t v, int32_t d) {
        return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d));
    };
    r->left = add(r->left, -n);
    r->top = add(r->top, -n);
    r->right = add(r->right, n);
    r->bottom = add(r->bottom, n);
}

// ---------------------------------------------------------------------------------------------
// Handles

bool iDF_HeaderIs(const uint8_t* header, const char* signature) {
    return std::memcmp(header, signature, DF_SIGNATURE_COMPARED) == 0;
}

int iDF_CheckFile(const DF_File* file) {
    if (file != nullptr && file->header && iDF_HeaderIs(file->header->data(), DF_SIGNATURE))
        return 1;
    DF_Error = DF_ERR_BAD_HANDLE;
    return 0;
}

bool iDF_CanWrite(const DF_File* file) { return (file->open_mode & DF_MODE_WRITE_BIT) != 0; }

void iDF_Free(DF_File* file) {
    if (file == nullptr) return;
    std::unique_ptr<DF_File> owned(file);
    iDF_FreeImage(file);
    while (file->first_segment) iDF_FreeSegment(file->first_segment);
    // The header copy, the name and the remaining storage go with the handle.
}

int DF_Close(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    pf_close(file->fd);
    file->fd = -1;
    iDF_Free(file);
    return 1;
}

namespace {

// A fresh handle with no descriptor and empty extents; null when memory runs out.
std::unique_ptr<DF_File> new_handle() {
    try {
        auto file = std::make_unique<DF_File>();
        file->fd = -1;
        DF_RectSetEmpty(&file->extents);
        return file;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool alloc_header(DF_File* file) {
    try {
        file->header = std::make_unique<std::array<uint8_t, DF_HEADER_BYTES>>();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool is_legacy_header(const uint8_t* h) {
    return iDF_HeaderIs(h, "DF V0.3 2-D Drawing File\r\n") ||
           iDF_HeaderIs(h, "DF V1.0 2-D Drawing File\r\n");
}

// Releases a handle whose open failed: closes its descriptor and frees what it holds.
DF_File* fail_open(std::unique_ptr<DF_File> file, int32_t code) {
    if (code != DF_ERR_NONE) DF_Error = code;
    if (file) {
        pf_close(file->fd);
        file->fd = -1;
        iDF_Free(file.release());
    }
    return nullptr;
}

// The segment list loaded from its stream, every stream read once round at most.
void cut_link_cycles_and_load(DF_File* file) {
    iDF_CutLinkCycle(file, nullptr);
    iDF_LoadSegmentList(file);
    for (DF_Segment* seg = file->first_segment; seg; seg = seg->next)
        if (seg->name != DF_SEGMENTS_NAME || seg->kind != DF_KIND_SYSTEM) iDF_CutLinkCycle(file, seg);
}

// What an open does once the image is read: the segment list and the block lists from their
// segments, block references checked against them.
void finish_open(DF_File* file) {
    file->image_dirty = false;
    file->modified = false;
    cut_link_cycles_and_load(file);
    iDF_LoadPropertyBlocks(file);
    iDF_LoadWallJoints(file);
    iDF_OffsetsToPtrs(file);
}

// The shared body of DF_Open and DF_OpenReadOnly, from the open call on.
DF_File* open_drawing(const char* path, int32_t open_mode, int open_flags) {
    std::unique_ptr<DF_File> file = new_handle();
    if (!file) return nullptr;
    file->open_mode = open_mode;
    file->fd = pf_open(path, open_flags);
    if (file->fd < 0) return fail_open(std::move(file), DF_ERR_FILE_ACCESS);
    std::array<uint8_t, DF_HEADER_BYTES> block{};
    if (pf_fault_alloc() || !alloc_header(file.get()))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    if (pf_read(file->fd, block.data(), block.size()) < static_cast<int64_t>(block.size()))
        return fail_open(std::move(file), DF_ERR_READ);
    *file->header = block;
    if (!iDF_HeaderIs(block.data(), DF_SIGNATURE)) {
        int32_t code = is_legacy_header(block.data()) ? DF_ERR_NEEDS_CONVERSION
                                                      : DF_ERR_NOT_DRAWING;
        file->header.reset(); // the handle is not a drawing
        return fail_open(std::move(file), code);
    }
    int64_t size = 0, mtime = 0;
    if (!pf_fstat(file->fd, size, mtime)) return fail_open(std::move(file), DF_ERR_READ);
    // Positions are 32-bit word offsets: a file beyond their reach is not a drawing.
    if (size / 4 > INT32_MAX - DF_CHUNK_WORDS) return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    file->name = path;
    file->size_words = static_cast<int32_t>(size / 4);
    int rc = iDF_ReadImage(file.get());
    if (rc == 0) return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    if (rc < 0) {
        iDF_IOError();
        return fail_open(std::move(file), DF_ERR_READ);
    }
    finish_open(file.get());
    pf_close(file->fd);
    file->fd = -1;
    return file.release();
}

} // namespace

DF_File* DF_Open(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return nullptr;
    }
    int32_t open_mode;
    if (std::strcmp(mode, "r") == 0) {
        open_mode = DF_MODE_READ;
    } else if (std::strcmp(mode, "rw") == 0) {
        open_mode = DF_MODE_RDWR;
    } else {
        DF_Error = DF_ERR_FILE_ACCESS;
        return nullptr;
    }
    // The file is opened for reading and writing whatever the mode; the mode only decides
    // whether this handle may write.
    return open_drawing(path, open_mode, PF_O_RDWR);
}

DF_File* DF_OpenReadOnly(const char* path) {
    if (path == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return nullptr;
    }
    return open_drawing(path, DF_MODE_READ, PF_O_READ);
}

DF_File* DF_OpenFromMemory(const char* path, const uint8_t* bytes, size_t length) {
    std::unique_ptr<DF_File> file = new_handle();
    if (!file) return nullptr;
    file->open_mode = 0;
    if (pf_fault_alloc() || !alloc_header(file.get()))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    // An image shorter than its header block cannot hold a drawing; refuse it rather than read
    // past the caller's bytes.
    if (bytes == nullptr || length < DF_HEADER_BYTES) return fail_open(std::move(file), DF_ERR_READ);
    std::memcpy(file->header->data(), bytes, DF_HEADER_BYTES);
    if (!iDF_HeaderIs(bytes, DF_SIGNATURE)) {
        iDF_ErrorBox("Drawing File needs to be converted to 2.0");
        file->header.reset();
        return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    }
    if (length / 4 > static_cast<size_t>(INT32_MAX - DF_CHUNK_WORDS))
        return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    file->name = path ? path : "";
    file->size_words = static_cast<int32_t>(length / 4);
    if (!iDF_ImageFromMemory(file.get(), bytes, length))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    finish_open(file.get());
    return file.release();
}

DF_File* DF_OpenDescriptor(int fd, const char* name, int64_t* bytes_read) {
    int64_t unused = 0;
    if (bytes_read == nullptr) bytes_read = &unused;
    *bytes_read = 0;
    std::unique_ptr<DF_File> file = new_handle();
    if (!file) return nullptr;
    file->open_mode = 0;
    if (pf_fault_alloc() || !alloc_header(file.get()))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    int64_t got = 0;
    while (got < static_cast<int64_t>(DF_HEADER_BYTES)) {
        int64_t n = pf_read_at(fd, file->header->data() + got,
                               DF_HEADER_BYTES - static_cast<size_t>(got), got);
        if (n <= 0) break;
        got += n;
    }
    *bytes_read = got;
    if (got < static_cast<int64_t>(DF_HEADER_BYTES)) {
        file->header.reset();
        return fail_open(std::move(file), DF_ERR_READ);
    }
    if (!iDF_HeaderIs(file->header->data(), DF_SIGNATURE)) {
        file->header.reset();
        return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    }
    // Positions are 32-bit word offsets: a file beyond their reach is not a drawing (asked before
    // it is read whole).
    int64_t size = 0, mtime = 0;
    if (pf_fstat(fd, size, mtime) && size / 4 > INT32_MAX - DF_CHUNK_WORDS)
        return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    int64_t total = 0;
    int rc = iDF_ReadImageAt(file.get(), fd, &total);
    *bytes_read = total;
    if (rc == 0) return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    if (rc < 0) return fail_open(std::move(file), DF_ERR_READ);
    if (total / 4 > static_cast<int64_t>(INT32_MAX - DF_CHUNK_WORDS))
        return fail_open(std::move(file), DF_ERR_NOT_DRAWING);
    file->name = name ? name : "";
    file->size_words = static_cast<int32_t>(total / 4);
    finish_open(file.get()); // as every other open: links, data blocks, wall joints
    return file.release();
}

// ---------------------------------------------------------------------------------------------
// Create

namespace {

// The header block of a new drawing: signature, empty tag.
void build_header_block(uint8_t* block) {
    std::memset(block, 0, DF_HEADER_BYTES);
    std::memcpy(block, DF_SIGNATURE, sizeof DF_SIGNATURE); // 26 characters and the NUL
    const uint8_t empty_tag[] = {0x0D, 0x1A, 0x0A, 0x00};
    std::memcpy(block + DF_TAG_OFFSET, empty_tag, sizeof empty_tag);
}

// The first record block of a new drawing: the entry of "segments" and an end record.
void build_segment_block(uint8_t* block) {
    std::memset(block, 0, DF_BLOCK_BYTES);
    const size_t name_len = sizeof DF_SEGMENTS_NAME - 1;
    const size_t entry_size = static_cast<size_t>(iDF_RecordBytes(DF_REC_SEGENTRY, name_len));
    iDF_SetKind(block, DF_REC_SEGENTRY);
    store_u32(block + DF_ENTRY_NAME_LENGTH, static_cast<uint32_t>(name_len));
    store_i32(block + DF_ENTRY_FIRST, DF_SEGMENT_LIST_WORD);
    store_i32(block + DF_ENTRY_END,
              static_cast<int32_t>((entry_size + DF_HEADER_BYTES) / 4));
    store_i32(block + DF_ENTRY_WORD6, 0);
    store_i32(block + DF_ENTRY_WORD7, 0);
    store_i32(block + DF_ENTRY_KIND, DF_KIND_SYSTEM);
    std::memcpy(block + DF_ENTRY_NAME, DF_SEGMENTS_NAME, name_len + 1);
    iDF_SetKind(block + entry_size, DF_REC_END);
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    return pf_write(fd, p, n) == static_cast<int64_t>(n);
}

} // namespace

int iDF_WriteSkeleton(const char* path) {
    // Whatever the file held before goes: a tail left behind the skeleton would be read back as
    // part of the new drawing and written out again with it. A file made anew gets the mode any
    // new file gets (0666 less the umask); one that is there keeps its own.
    int fd = pf_open(path, PF_O_RDWR | PF_O_CREATE | PF_O_TRUNCATE | PF_O_USUAL_MODE);
    if (fd < 0) return 0;
    std::array<uint8_t, DF_HEADER_BYTES> block{};
    build_header_block(block.data());
    bool ok = write_all(fd, block.data(), block.size());
    build_segment_block(block.data());
    ok = ok && write_all(fd, block.data(), block.size());
    pf_close(fd);
    if (!ok) {
        iDF_IOError();
        return 0;
    }
    return 1;
}

int DF_Create(const char* path, const char* title) {
    if (path == nullptr) return 0;
    if (!iDF_WriteSkeleton(path)) return 0;
    DF_File* file = DF_Open(path, "rw");
    if (file == nullptr) return 0;
    // The drawing is released however this ends, running out of memory included.
    struct Release {
        DF_File* f;
        ~Release() {
            pf_close(f->fd);
            f->fd = -1;
            iDF_Free(f);
        }
    } release{file};
    try {
        // A drawing whose defaults could not all be set is not reported as made.
        if (!iDF_SetDefaultProperties(file, title ? title : "")) return 0;
        iDF_SaveSegmentList(file);
        pf_close(file->fd);
        file->fd = pf_open(path, PF_O_RDWR);
        if (file->fd < 0) {
            DF_Error = DF_ERR_FILE_ACCESS;
            return 0;
        }
        return iDF_Flush(file);
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        iDF_OutOfMemory();
        return 0;
    }
}

DF_File* iDF_OpenSkeleton(const std::string& name) {
    std::unique_ptr<DF_File> file = new_handle();
    if (!file) return nullptr;
    file->open_mode = DF_MODE_RDWR;
    if (pf_fault_alloc() || !alloc_header(file.get()))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    std::array<uint8_t, 2 * DF_HEADER_BYTES> image{};
    build_header_block(image.data());
    build_segment_block(image.data() + DF_HEADER_BYTES);
    std::memcpy(file->header->data(), image.data(), DF_HEADER_BYTES);
    try {
        file->name = name;
    } catch (const std::bad_alloc&) {
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    }
    file->size_words = static_cast<int32_t>(image.size() / 4);
    if (!iDF_ImageFromMemory(file.get(), image.data(), image.size()))
        return fail_open(std::move(file), DF_ERR_NO_MEMORY);
    finish_open(file.get()); // as an open of a file holding the skeleton
    return file.release();
}

DF_File* DF_CreateInMemory(const char* name, const char* title) {
    std::vector<uint8_t> image;
    try {
        image.resize(2 * DF_HEADER_BYTES);
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        return nullptr;
    }
    build_header_block(image.data());
    build_segment_block(image.data() + DF_HEADER_BYTES);
    DF_File* file = DF_OpenFromMemory(name, image.data(), image.size());
    if (file == nullptr) return nullptr;
    file->open_mode = DF_MODE_RDWR;
    try {
        if (iDF_SetDefaultProperties(file, title ? title : "")) {
            iDF_SaveSegmentList(file);
            return file;
        }
    } catch (const std::bad_alloc&) {
        DF_Error = DF_ERR_NO_MEMORY;
        iDF_OutOfMemory();
    }
    iDF_Free(file);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Version, tags, file facts

const char* DF_GetVersion(DF_File* file) {
    thread_local char version[12];
    version[0] = '\0';
    if (!iDF_CheckFile(file)) return version;
    const uint8_t* h = file->header->data();
    const void* v = std::memchr(h, 'V', DF_HEADER_BYTES);
    if (v == nullptr) return version;
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(v) - h);
    size_t n = 0;
    while (at + n < DF_HEADER_BYTES && n + 1 < sizeof version) {
        char c = static_cast<char>(h[at + n]);
        if (c != 'V' && c != '.' && (c < '0' || c > '9')) break;
        version[n++] = c;
    }
    version[n] = '\0';
    return version;
}

int DF_SetTag(DF_File* file, const char* text) {
    if (!iDF_CheckFile(file) || text == nullptr) return 0;
    size_t n = std::strlen(text);
    if (n > DF_TAG_MAX) return 0;
    uint8_t* at = file->header->data() + DF_TAG_OFFSET;
    std::memcpy(at, text, n);
    at[n] = 0x0D;
    at[n + 1] = 0x1A;
    at[n + 2] = 0x0A;
    at[n + 3] = 0x00;
    file->header_dirty = true;
    return 1;
}

namespace {

// Copies a header tag (at most 15 characters, ending at LF, Ctrl-Z, CR or NUL) into `out`.
void copy_tag(const uint8_t* tag, size_t avail, char* out) {
    size_t n = 0;
    while (n < 15 && n < avail) {
        uint8_t c = tag[n];
        if (c == 0x0A || c == 0x1A || c == 0x0D || c == 0x00) break;
        out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
}

} // namespace

char* DF_GetTag(DF_File* file, char* out) {
    if (out == nullptr) return out;
    out[0] = '\0';
    if (!iDF_CheckFile(file)) return out;
    copy_tag(file->header->data() + DF_TAG_OFFSET, DF_HEADER_BYTES - DF_TAG_OFFSET, out);
    return out;
}

char* DF_GetLegacyTag(const char* path, char* out) {
    if (out) out[0] = '\0';
    if (path == nullptr) {
        DF_Error = DF_ERR_NULL_ARG;
        return nullptr;
    }
    int fd = pf_open(path, PF_O_READ);
    if (fd < 0) {
        DF_Error = DF_ERR_FILE_ACCESS;
        return nullptr;
    }
    std::array<uint8_t, DF_HEADER_BYTES> block{};
    int64_t n = pf_read(fd, block.data(), block.size());
    pf_close(fd);
    if (n < static_cast<int64_t>(block.size())) {
        DF_Error = DF_ERR_READ;
        return nullptr;
    }
    if (!is_legacy_header(block.data())) {
        DF_Error = DF_ERR_NOT_DRAWING;
        return nullptr;
    }
    if (out) copy_tag(block.data() + DF_TAG_OFFSET, DF_HEADER_BYTES - DF_TAG_OFFSET, out);
    return out;
}

void DF_GetFileInfo(DF_File* file, int64_t* size_out, int64_t* time_out) {
    int64_t size = 0, mtime = 0;
    if (iDF_CheckFile(file)) {
        file->fd = pf_open(file->name, PF_O_READ);
        if (file->fd >= 0 && !pf_fstat(file->fd, size, mtime)) size = mtime = 0;
        pf_close(file->fd);
        file->fd = -1;
    }
    if (size_out) *size_out = size;
    if (time_out) *time_out = mtime;
}

// ---------------------------------------------------------------------------------------------
// Flags and extents

int DF_IsModified(DF_File* file) { return iDF_CheckFile(file) ? file->modified : 0; }

int DF_ClearModified(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    file->modified = false;
    return 1;
}

int DF_SetModified(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    file->modified = true;
    return 1;
}

int DF_GetExtents(DF_File* file, DF_Rect* out) {
    if (!iDF_CheckFile(file) || out == nullptr) return 0;
    *out = file->extents;
    return 1;
}

int DF_ResetExtents(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    DF_RectSetEmpty(&file->extents);
    return 1;
}
