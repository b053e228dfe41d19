// convert/page_helper.cpp -- the thread that maps a large run's fresh memory in beside it (see
// convert/page_helper.h).
#include "convert/page_helper.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

#include "dfdraw/df.h"
#include "legacy/legacy_internal.h"
#include "platform/platform.h"
#include "platform/system_info.h"

namespace {

std::atomic<unsigned> active_runs{0};     // runs with a helper's say going on (see start)
std::atomic<unsigned> declared_workers{0}; // the workers of archive runs going on
std::atomic<unsigned> helpers{0};          // helpers going on
std::atomic<uint64_t> started_count{0};
std::atomic<uint64_t> taken_count{0};

// Image pieces kept ready ahead of the store: enough that the store, which fills memory slower
// than the helper maps it in, seldom finds none, and few enough to add little to the peak.
constexpr size_t READY_PIECES = 4;
// A populate goes in steps of this many bytes, from the end of its range back to its start;
// its end waits for the step under way.
constexpr size_t POPULATE_STEP = PF_LARGE_PAGE / 4;
// The pieces a helper makes at most, per byte of the input: a conversion's image is mostly two
// to two and a half times its input, and a piece made but never taken would add to the run's
// peak memory, so the helper makes a little less than most images need (the store maps the
// rest itself).
constexpr uint64_t PIECES_PER_INPUT_BYTE_DIVISOR = DF_IMAGE_PIECE_BYTES / 2;

// Counts one more helper when a processor is free for it.
bool take_slot() {
    unsigned cpus = pf_cpu_count();
    unsigned runs = std::max({active_runs.load(), declared_workers.load(), 1u});
    unsigned now = helpers.load();
    while (runs + now < cpus)
        if (helpers.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

void* take_from(void* context) { return static_cast<DF_PageHelper*>(context)->take_piece(); }
void populate_from(void* context, void* p, size_t n) {
    static_cast<DF_PageHelper*>(context)->populate(p, n);
}
void end_populate_from(void* context) { static_cast<DF_PageHelper*>(context)->end_populate(); }

// Maps in [p, p + n) for writing without changing a byte; false where the system cannot
// (before Linux 5.14), and the pages then come as they are first written.
bool populate_range(uint8_t* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) / page * page;
    if (end <= start) return true;
    return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)n;
    return false;
#endif
}

// A new image piece, every page of it mapped in: null when the system has no memory for it.
void* mapped_piece() {
    auto* p = static_cast<volatile uint8_t*>(pf_alloc_large_pages(DF_IMAGE_PIECE_BYTES));
    if (p == nullptr) return nullptr;
    // Fresh memory is zero: writing a zero to each page maps it in and keeps it zero.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < DF_IMAGE_PIECE_BYTES; at += page) p[at] = 0;
    return const_cast<uint8_t*>(p);
}

} // namespace

std::unique_ptr<DF_PageHelper> DF_PageHelper::start(uint64_t input_bytes) {
    if (input_bytes < DF_PAGE_HELPER_MIN_INPUT || !take_slot()) return nullptr;
    DF_PageHelper* made = nullptr;
    try {
        made = new DF_PageHelper;
    } catch (const std::bad_alloc&) {
        helpers.fetch_sub(1);
        return nullptr;
    }
    std::unique_ptr<DF_PageHelper> h(made); // from here its end gives the processor back
    h->budget_ = static_cast<size_t>(input_bytes / PIECES_PER_INPUT_BYTE_DIVISOR);
    try {
        h->thread_ = std::thread([p = h.get()] { p->loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: the run maps its memory in itself, as without a helper.
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    started_count.fetch_add(1);
    DF_SetImagePieceSource(take_from, h.get());
    iLegacySetPopulate(populate_from, end_populate_from, h.get());
    return h;
}

DF_PageHelper::~DF_PageHelper() {
    DF_SetImagePieceSource(nullptr, nullptr);
    iLegacySetPopulate(nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (void* p : ready_) pf_free_mapped(p, DF_IMAGE_PIECE_BYTES);
    helpers.fetch_sub(1);
}

void DF_PageHelper::populate(void* p, size_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        populate_lo_ = static_cast<uint8_t*>(p);
        populate_hi_ = populate_lo_ + n;
    }
    wake_.notify_all();
}

void DF_PageHelper::end_populate() {
    std::unique_lock<std::mutex> lock(mutex_);
    populate_lo_ = populate_hi_ = nullptr;
    wake_.wait(lock, [this] { return !populating_; });
}

void* DF_PageHelper::take_piece() {
    void* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.empty()) return nullptr;
        p = ready_.front();
        ready_.pop_front();
    }
    taken_count.fetch_add(1);
    wake_.notify_all();
    return p;
}

void DF_PageHelper::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (populate_hi_ > populate_lo_) {
            // The next step back from the end; the loader clears the buffer from its start.
            uint8_t* hi = populate_hi_;
            uint8_t* lo = hi - std::min<size_t>(POPULATE_STEP, hi - populate_lo_);
            populate_hi_ = lo;
            populating_ = true;
            lock.unlock();
            bool done = populate_range(lo, static_cast<size_t>(hi - lo));
            lock.lock();
            populating_ = false;
            if (!done) populate_lo_ = populate_hi_ = nullptr;
            wake_.notify_all();
            continue;
        }
        if (!no_more_ && ready_.size() < READY_PIECES && made_ < budget_) {
            lock.unlock();
            void* p = mapped_piece();
            lock.lock();
            if (p == nullptr) {
                no_more_ = true;
                continue;
            }
            ++made_;
            try {
                ready_.push_back(p);
            } catch (const std::bad_alloc&) {
                pf_free_mapped(p, DF_IMAGE_PIECE_BYTES);
                no_more_ = true;
            }
            continue;
        }
        wake_.wait(lock);
    }
}

unsigned DF_PageHelpersFree() {
    unsigned cpus = pf_cpu_count();
    unsigned busy = std::max({active_runs.load(), declared_workers.load(), 1u}) + helpers.load();
    return busy < cpus ? cpus - busy : 0;
}

void DF_DeclareRunWorkers(int change) {
    declared_workers.fetch_add(static_cast<unsigned>(change));
}

void DF_NoteRunActive(int change) { active_runs.fetch_add(static_cast<unsigned>(change)); }

DF_PageHelperCounts DF_PageHelperCountsNow() {
    return {started_count.load(), taken_count.load()};
}
