// df/image.cpp -- the memory image of an open drawing: the whole file in 16 KiB chunks, checked
// access to the records in it, validation of stored word offsets, and the flush that writes the
// image and the header back.
//
// Every position field in the image keeps its file form (a word offset) at all times, so the
// image is written back as it stands and no field needs converting on open or save.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "df/df_internal.h"
#include "platform/platform.h"

namespace {

// Appends one zeroed chunk whose first word follows the last chunk's; null (after the
// "Out of Memory!" report) when memory runs out.
DF_ImageChunk* append_chunk(DF_File* file) {
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        auto chunk = std::make_unique<DF_ImageChunk>();
        chunk->first_word = static_cast<int32_t>(file->image.size()) * DF_CHUNK_WORDS;
        file->image.push_back(std::move(chunk));
        return file->image.back().get();
    } catch (const std::bad_alloc&) {
        iDF_OutOfMemory();
        return nullptr;
    }
}

} // namespace

int iDF_ReadImage(DF_File* file) {
    iDF_FreeImage(file);
    if (pf_seek(file->fd, 0) < 0) return -1;
    int64_t total = 0;
    for (;;) {
        DF_ImageChunk* chunk = append_chunk(file);
        if (chunk == nullptr) {
            iDF_FreeImage(file);
            return 0;
        }
        int64_t n = pf_read(file->fd, chunk->data.data(), DF_CHUNK_BYTES);
        if (n < 0) break;
        total += n;
        if (n < static_cast<int64_t>(DF_CHUNK_BYTES)) break;
    }
    // An image with fewer bytes than the file holds would read as a drawing with records
    // missing, which a later save would make permanent: a failed or short read fails the load.
    if (total < 4 * static_cast<int64_t>(file->size_words)) {
        iDF_FreeImage(file);
        return -1;
    }
    return 1;
}

int iDF_ImageFromMemory(DF_File* file, const uint8_t* bytes, size_t length) {
    iDF_FreeImage(file);
    size_t at = 0;
    do {
        DF_ImageChunk* chunk = append_chunk(file);
        if (chunk == nullptr) {
            iDF_FreeImage(file);
            return 0;
        }
        size_t n = std::min(length - at, DF_CHUNK_BYTES);
        if (n) std::memcpy(chunk->data.data(), bytes + at, n);
        at += n;
    } while (at < length);
    return 1;
}

void iDF_FreeImage(DF_File* file) { file->image.clear(); }

std::span<uint8_t> iDF_BlockRest(DF_File* file, int32_t w) {
    if (w <= 0 || w >= file->size_words) return {};
    size_t chunk = static_cast<size_t>(w / DF_CHUNK_WORDS);
    if (chunk >= file->image.size()) return {};
    int32_t block_end = (w / DF_BLOCK_WORDS + 1) * DF_BLOCK_WORDS;
    int32_t end = std::min(block_end, file->size_words);
    uint8_t* p = file->image[chunk]->data.data() + 4 * static_cast<size_t>(w % DF_CHUNK_WORDS);
    return {p, 4 * static_cast<size_t>(end - w)};
}

int32_t iDF_ConvertThisOffset(DF_File* file, int32_t w) {
    if (w == 0) return 0;
    if (iDF_BlockRest(file, w).empty()) {
        iDF_ErrorBox("iDF_ConvertThisOffset");
        return 0;
    }
    return w;
}

int iDF_WriteHeader(DF_File* file) {
    if (pf_seek(file->fd, 0) < 0) return 0;
    if (pf_write(file->fd, file->header->data(), DF_HEADER_BYTES) < 0) return 0;
    file->header_dirty = false;
    file->modified = true;
    return 1;
}

int iDF_Flush(DF_File* file) {
    if (!iDF_CheckFile(file)) return 0;
    if (!iDF_CanWrite(file)) return 1;
    if (!file->image_dirty) {
        if (file->header_dirty) iDF_WriteHeader(file);
        return 1;
    }
    // A failed seek would make the writes below land elsewhere in the file: give up first.
    if (pf_seek(file->fd, 0) < 0) {
        iDF_IOError();
        return 0;
    }
    size_t n = 4 * static_cast<size_t>(file->size_words);
    bool complete = true;
    for (size_t i = 0; n != 0; ++i) {
        if (i >= file->image.size()) {
            iDF_IOError();
            return 0;
        }
        size_t w = std::min(n, DF_CHUNK_BYTES);
        int64_t wrote = pf_write(file->fd, file->image[i]->data.data(), w);
        if (wrote != static_cast<int64_t>(w)) {
            char text[80];
            std::snprintf(text, sizeof text, "iDF_Flush: tried to write %d bytes; wrote %d bytes",
                          static_cast<int>(w), static_cast<int>(wrote));
            iDF_ErrorBox(text);
            complete = false;
        }
        n -= w;
    }
    // A short write leaves the file incomplete: the image stays dirty and the flush fails, so
    // that no caller takes the drawing for saved.
    if (!complete) return 0;
    file->image_dirty = false;
    if (file->header_dirty) iDF_WriteHeader(file);
    return 1;
}
