// convert/page_helper.h -- a thread that makes a large run's fresh memory ready on a processor
// of its own.
//
// A conversion fills memory that the system must first clear and map page by page: the legacy
// file's bytes and the new drawing's image, about the size of the input and of the output. That
// work goes on the thread that first writes a page, and is a quarter of a large run. The helper
// does it beside the run: it maps the input's buffer in from its end while the loader clears it
// from its start, then keeps a few image pieces (DF_IMAGE_PIECE_BYTES each, mapped in) ready for
// the store to take (DF_SetImagePieceSource). No byte of the buffer is written by it, and a
// piece it hands over is zero as a fresh mapping is: the conversion's bytes are the same with
// or without it.
//
// A helper is one thread more than the runs themselves, and only where a processor is free for
// it: the runs going on in the process (an archive's workers, counted as the archive declares
// them) and the helpers already started are fewer than the processors the process may use
// (pf_cpu_count: its affinity mask).
#ifndef DF_CONVERT_PAGE_HELPER_H
#define DF_CONVERT_PAGE_HELPER_H

#ifndef DF_BUILDING_LIBRARY
#error "convert/page_helper.h is internal to the drawing-file library"
#endif

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// The smallest input for which a run starts a helper. The end of a run waits for the piece the
// helper is mapping in, and below this the time a helper saves does not pay for that wait (an
// archive of 40 drawings of 1.2 MB took 1.7 to 2.1 s with a helper for each, 1.3 to 1.8 s
// without, one job at a time).
inline constexpr uint64_t DF_PAGE_HELPER_MIN_INPUT = uint64_t{8} << 20;

class DF_PageHelper {
  public:
    // A helper for a run whose input holds `input_bytes`, with this thread's store and legacy
    // loads set to use it; null when the input is small or no processor is free for it.
    static std::unique_ptr<DF_PageHelper> start(uint64_t input_bytes);
    // Stops the thread, gives this thread's store and loader back their own mapping and unmaps
    // the pieces nobody took.
    ~DF_PageHelper();
    DF_PageHelper(const DF_PageHelper&) = delete;
    DF_PageHelper& operator=(const DF_PageHelper&) = delete;

    // Maps in the pages of [p, p + n) from the end backwards, without changing a byte.
    void populate(void* p, size_t n);
    // Stops a populate at once; it has ended when this returns (the range may go then).
    void end_populate();
    // A ready image piece, or null when none is (the store then maps its own).
    void* take_piece();

  private:
    DF_PageHelper() = default;
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<void*> ready_; // mapped-in pieces, not yet taken
    bool stop_ = false;
    bool no_more_ = false;    // mapping a piece failed: the store maps its own from then on
    size_t budget_ = 0;       // the pieces it makes at most (see PIECES_PER_INPUT_BYTE_DIVISOR)
    size_t made_ = 0;
    uint8_t* populate_lo_ = nullptr; // the part of the populate still to do: [lo, hi)
    uint8_t* populate_hi_ = nullptr;
    bool populating_ = false; // the thread is inside a populate call on that range
    std::thread thread_;
};

// How many more helpers may start now: the processors the process may use, less the runs
// going on (at least one) and the helpers already started; 0 when none is free.
unsigned DF_PageHelpersFree();
// An archive run declares its workers while it goes on, so that a drawing of it starts a
// helper only where the workers leave a processor free (also between two of its drawings).
void DF_DeclareRunWorkers(int change);
// Every run says when it starts (+1) and ends (-1): runs on threads of the caller's own count
// against the processors as an archive's workers do.
void DF_NoteRunActive(int change);

// What the helpers did in this process (for the suite): helpers started, image pieces handed
// to the store.
struct DF_PageHelperCounts {
    uint64_t started = 0;
    uint64_t pieces_taken = 0;
};
DF_PageHelperCounts DF_PageHelperCountsNow();

#endif
