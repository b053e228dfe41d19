// df/image.cpp -- the memory image of an open drawing: the whole file in 16 KiB chunks, checked
// access to the records in it, validation of stored word offsets, and the flush that writes the
// image and the header back.
//
// Every position field in the image keeps its file form (a word offset) at all times, so the
// image is written back as it stands and no field needs converting on open or save.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "df/df_internal.h"
#include "df/read_back.h"
#include "platform/endian.h"
#include "platform/platform.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define DF_CHUNKS_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DF_CHUNKS_ON_HEAP 1
#endif
#endif
#ifndef DF_CHUNKS_ON_HEAP
#define DF_CHUNKS_ON_HEAP 0
#endif

// The largest slab: 2 MiB, a large page, holds this many chunks.
constexpr size_t SLAB_CHUNKS = PF_LARGE_PAGE / sizeof(DF_ImageChunk);
static_assert(DF_IMAGE_PIECE_BYTES == PF_LARGE_PAGE);

// Where this thread's largest slabs come from first (DF_SetImagePieceSource).
thread_local DF_ImagePieceSource piece_source = nullptr;
thread_local void* piece_context = nullptr;

// A new slab for `file`, twice the chunks of the last one up to SLAB_CHUNKS (a large page
// mapped from the system); null when memory ran out. Under AddressSanitizer every chunk is a
// heap block of its own, so that the sanitizer sees the bounds of each.
DF_ImageSlab* new_slab(DF_File* file) {
    auto slab = std::make_unique<DF_ImageSlab>();
    size_t chunks = DF_CHUNKS_ON_HEAP || file->image_slabs.empty()
                        ? 1
                        : std::min(SLAB_CHUNKS, 2 * file->image_slabs.back()->chunks);
    if (chunks < SLAB_CHUNKS) {
        // Small slabs come from the heap, as most drawings are small.
        slab->size = chunks * sizeof(DF_ImageChunk);
        slab->base = static_cast<uint8_t*>(std::calloc(1, slab->size));
    } else {
        slab->size = PF_LARGE_PAGE;
        if (piece_source != nullptr)
            slab->base = static_cast<uint8_t*>(piece_source(piece_context));
        if (slab->base == nullptr)
            slab->base = static_cast<uint8_t*>(pf_alloc_large_pages(slab->size));
        slab->mapped = true;
    }
    slab->chunks = chunks;
    if (slab->base == nullptr) return nullptr;
    file->image_slabs.push_back(std::move(slab));
    return file->image_slabs.back().get();
}

// Appends one zeroed chunk whose first word follows the last chunk's; null (after the
// "Out of Memory!" report) when memory runs out.
DF_ImageChunk* append_chunk(DF_File* file) {
    try {
        if (pf_fault_alloc()) throw std::bad_alloc();
        // Room first, so that the push below cannot fail; the list grows by doubling, as a
        // reserve of one more would copy it at every chunk of a large load.
        if (file->image.size() == file->image.capacity())
            file->image.reserve(std::max<size_t>(64, 2 * file->image.capacity()));
        DF_ImageSlab* slab = file->image_slabs.empty() ? nullptr : file->image_slabs.back().get();
        if (slab == nullptr || slab->used == slab->chunks) slab = new_slab(file);
        if (slab == nullptr) throw std::bad_alloc();
        auto* chunk = new (slab->base + slab->used * sizeof(DF_ImageChunk)) DF_ImageChunk;
        ++slab->used;
        chunk->first_word = static_cast<int32_t>(file->image.size()) * DF_CHUNK_WORDS;
        file->image.push_back(chunk);
        return chunk;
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

int iDF_ReadImageAt(DF_File* file, int fd, int64_t* total) {
    iDF_FreeImage(file);
    *total = 0;
    for (;;) {
        DF_ImageChunk* chunk = append_chunk(file);
        if (chunk == nullptr) {
            iDF_FreeImage(file);
            return 0;
        }
        size_t got = 0;
        while (got < DF_CHUNK_BYTES) {
            int64_t n = pf_read_at(fd, chunk->data.data() + got, DF_CHUNK_BYTES - got, *total);
            if (n < 0) {
                iDF_FreeImage(file);
                return -1;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
            *total += n;
        }
        if (got < DF_CHUNK_BYTES) return 1;
    }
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

void iDF_FreeImage(DF_File* file) {
    file->image.clear();
    file->image_slabs.clear();
}

void DF_SetImagePieceSource(DF_ImagePieceSource take, void* context) {
    piece_source = take;
    piece_context = take != nullptr ? context : nullptr;
}

DF_ImageSlab::~DF_ImageSlab() {
    if (mapped) pf_free_mapped(base, size);
    else std::free(base);
}

int32_t iDF_AppendBlock(DF_File* file) {
    // Blocks start at multiples of 256 words; an image whose file ended inside a block is first
    // filled up to the block's end (those words are zero).
    int64_t w = (static_cast<int64_t>(file->size_words) + DF_BLOCK_WORDS - 1) / DF_BLOCK_WORDS *
                DF_BLOCK_WORDS;
    if (w < DF_BLOCK_WORDS) w = DF_BLOCK_WORDS;
    if (w > INT32_MAX - DF_BLOCK_WORDS) {
        iDF_OutOfMemory(); // word offsets cannot reach further
        return 0;
    }
    while (static_cast<int64_t>(file->image.size()) * DF_CHUNK_WORDS < w + DF_BLOCK_WORDS) {
        if (append_chunk(file) == nullptr) return 0;
    }
    file->size_words = static_cast<int32_t>(w) + DF_BLOCK_WORDS;
    return static_cast<int32_t>(w);
}

int32_t iDF_EndOfBuffer(DF_File* file, int32_t w) {
    if (w <= 0 || w >= file->size_words) {
        iDF_ErrorBox("iDF_EndOfBuffer");
        return 0;
    }
    // A file that ended inside a block holds only part of it; the rest is not part of the
    // image and no record may be put there.
    return std::min((w / DF_BLOCK_WORDS + 1) * DF_BLOCK_WORDS, file->size_words);
}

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
    if ((n + DF_CHUNK_BYTES - 1) / DF_CHUNK_BYTES > file->image.size()) {
        iDF_IOError();
        return 0;
    }
    // The chunks go out a few megabytes at a time, each group in one write.
    constexpr size_t GROUP = 256;
    bool complete = true;
    int64_t written = 0;
    for (size_t i = 0; n != 0;) {
        pf_piece pieces[GROUP];
        size_t count = 0, w = 0;
        for (; count < GROUP && n != 0; ++count, ++i) {
            size_t piece = std::min(n, DF_CHUNK_BYTES);
            pieces[count] = {file->image[i]->data.data(), piece};
            w += piece;
            n -= piece;
        }
        errno = 0;
        int64_t wrote = pf_write_pieces(file->fd, pieces, count);
        if (wrote != static_cast<int64_t>(w)) {
            // The system's reason ("No space left on device") goes with the counts.
            int err = errno;
            char text[200];
            std::snprintf(text, sizeof text,
                          "iDF_Flush: tried to write %lld bytes; wrote %lld bytes%s%s%s",
                          static_cast<long long>(w), static_cast<long long>(wrote),
                          err != 0 ? " (" : "", err != 0 ? pf_error_text(err).c_str() : "",
                          err != 0 ? ")" : "");
            iDF_ErrorBox(text);
            errno = err;
            complete = false;
        }
        // The device can take this group while the next ones are written.
        if (n != 0 && wrote > 0) pf_start_writeback(file->fd, written, wrote);
        written += static_cast<int64_t>(w);
    }
    // A short write leaves the file incomplete: the image stays dirty and the flush fails, so
    // that no caller takes the drawing for saved.
    if (!complete) return 0;
    file->image_dirty = false;
    if (file->header_dirty) iDF_WriteHeader(file);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Block references

namespace {

// Replaces a stored property-block key that matches no block by 0.
void check_property_key(DF_File* file, uint8_t* field) {
    uint32_t key = load_u32(field);
    if (key != 0 && iDF_FindPropertyBlock(file, key) == nullptr) store_u32(field, 0);
}

void check_joint_key(DF_File* file, uint8_t* field) {
    uint32_t key = load_u32(field);
    if (key != 0 && iDF_FindWallJointBlock(file, key) == nullptr) store_u32(field, 0);
}

// An instance record: its attached block, and the symbol segment it names, which learns of the
// reference and lends the record its category.
void resolve_instance(DF_File* file, std::span<uint8_t> rec) {
    check_property_key(file, rec.data() + DF_INSTANCE_ATTACHED);
    size_t n = load_u32(rec.data() + DF_INSTANCE_NAME_LENGTH);
    const char* name = reinterpret_cast<const char*>(rec.data() + DF_INSTANCE_NAME);
    std::string symbol(name, strnlen(name, std::min(n, rec.size() - DF_INSTANCE_NAME)));
    DF_Segment* seg = DF_FindSegment(file, symbol.c_str(), DF_KIND_SYMBOL);
    if (seg == nullptr) return;
    seg->ref_count++;
    store_i32(rec.data() + DF_INSTANCE_CATEGORY, seg->category);
}

void resolve_wall(DF_File* file, std::span<uint8_t> rec) {
    check_joint_key(file, rec.data() + DF_WALL_JOINT_0);
    check_joint_key(file, rec.data() + DF_WALL_JOINT_1);
    check_property_key(file, rec.data() + DF_WALL_DATA_1);
    check_property_key(file, rec.data() + DF_WALL_DATA_2);
    check_property_key(file, rec.data() + DF_WALL_ATTACHED);
}

} // namespace

void iDF_CutLinkCycle(DF_File* file, DF_Segment* seg) {
    int32_t first = seg != nullptr ? seg->first : iDF_ConvertThisOffset(file, DF_SEGMENT_LIST_WORD);
    int32_t back = 0; // the link that leads onto a record passed before
    {
        // What the readers report about this stream, its walks report again later.
        pf_message_sink kept = pf_swap_message_sink([](const char*, const char*) {});
        try {
            // The stream is runs of records one after the other, each ended by a link. The runs
            // passed, by their first word: [first, end) each, the current one not among them.
            std::map<int64_t, int64_t> runs;
            int64_t run_first = first, run_end = first;
            int64_t next_run = INT64_MAX; // the first word of the nearest run above this one
            int32_t link = 0;             // the last link followed
            for (int32_t w = first; w > 0;) {
                std::span<uint8_t> rec = iDF_RecordAt(file, w);
                if (rec.empty()) break;
                run_end = w + static_cast<int64_t>(rec.size() / 4);
                if (run_end > next_run) { // this run has reached one passed before
                    back = link;
                    break;
                }
                int kind = iDF_RecordKind(rec.data());
                if (kind == DF_REC_END) break;
                if (kind != DF_REC_LINK) {
                    w = static_cast<int32_t>(run_end);
                    continue;
                }
                runs[run_first] = std::max(runs[run_first], run_end);
                link = w;
                w = iDF_ConvertThisOffset(file, load_i32(rec.data() + DF_LINK_TARGET));
                if (w == 0) break;
                auto above = runs.upper_bound(w);
                if (above != runs.begin() && std::prev(above)->second > w) { // into a run passed
                    back = link;
                    break;
                }
                next_run = above == runs.end() ? INT64_MAX : above->first;
                run_first = run_end = w;
            }
        } catch (const std::bad_alloc&) {
            back = 0; // left to the walks' bound on moves
        }
        pf_swap_message_sink(std::move(kept));
    }
    if (back == 0) return;
    std::span<uint8_t> rec = iDF_RecordAt(file, back);
    iDF_SetKind(rec.data(), DF_REC_END);
    store_i32(rec.data() + DF_LINK_TARGET, 0);
    if (seg != nullptr) seg->end = back;
    std::string text = "Segment " + (seg != nullptr ? seg->name : std::string(DF_SEGMENTS_NAME)) +
                       " links back into its own records: it is read up to that link";
    iDF_ErrorBox(text.c_str());
}

void iDF_OffsetsToPtrs(DF_File* file) {
    for (DF_Segment* seg = file->first_segment; seg; seg = seg->next) {
        int64_t moves = 0;
        for (int32_t w = seg->first; w != 0; ++moves) {
            if (moves > file->size_words / 2 + 1) { // only a cycle of links gets here
                iDF_InternalError();
                break;
            }
            std::span<uint8_t> rec = iDF_RecordAt(file, w);
            if (rec.empty()) break;
            int kind = iDF_RecordKind(rec.data());
            if (kind == DF_REC_END) break;
            if (kind == DF_REC_LINK) {
                w = iDF_ConvertThisOffset(file, load_i32(rec.data() + DF_LINK_TARGET));
                continue;
            }
            if (kind == DF_REC_INSTANCE) resolve_instance(file, rec);
            if (kind == DF_REC_WALL) resolve_wall(file, rec);
            w += static_cast<int32_t>(rec.size() / 4);
        }
    }
}
