// The page helper of a large run: how many may start follows the processors the process may use
// (its affinity mask) and the runs going on, and a run with a helper writes the same bytes and
// reports as one without.
#include "convert/page_helper.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "dfdraw/df.h"
#include "platform/platform.h"
#include "tests/support/golden_corpus.h"

namespace {

// The processors this thread may run on now.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Runs `f` on a thread of its own that may use only the first `count` of `cpus` (as `taskset`
// would leave a process).
template <typename F> void on_cpus(const std::vector<int>& cpus, size_t count, F f) {
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        f();
    });
    t.join();
}

TEST(PageHelper, HelpersFollowTheAffinityMaskAndTheWorkers) {
    std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 4) GTEST_SKIP() << "needs 4 processors, has " << cpus.size();
    struct Case {
        size_t cpus;
        int workers; // declared by an archive run
        unsigned free;
    };
    const Case cases[] = {
        {1, 0, 0}, {2, 0, 1}, {4, 0, 3}, // a run alone takes one processor
        {2, 2, 0}, {4, 2, 2}, {4, 4, 0}, // an archive's workers take theirs, between drawings too
        {2, 8, 0},                       // more workers than processors leave none
    };
    for (const Case& c : cases) {
        on_cpus(cpus, c.cpus, [&] {
            DF_DeclareRunWorkers(c.workers);
            EXPECT_EQ(DF_PageHelpersFree(), c.free) << c.cpus << " cpus, " << c.workers << " workers";
            // A helper started takes one of them until it goes.
            auto helper = DF_PageHelper::start(DF_PAGE_HELPER_MIN_INPUT);
            EXPECT_EQ(helper != nullptr, c.free > 0) << c.cpus << " cpus, " << c.workers;
            if (helper) {
                EXPECT_EQ(DF_PageHelpersFree(), c.free - 1);
            }
            helper.reset();
            EXPECT_EQ(DF_PageHelpersFree(), c.free);
            DF_DeclareRunWorkers(-c.workers);
        });
    }
    // A small drawing starts none, whatever is free.
    on_cpus(cpus, 4, [] { EXPECT_EQ(DF_PageHelper::start(DF_PAGE_HELPER_MIN_INPUT - 1), nullptr); });
}

TEST(PageHelper, PiecesAreZeroAndTheBufferKeepsItsBytes) {
    std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs 2 processors";
    on_cpus(cpus, 2, [] {
        auto helper = DF_PageHelper::start(DF_PAGE_HELPER_MIN_INPUT);
        ASSERT_NE(helper, nullptr);
        // A populate changes no byte of a buffer being written meanwhile.
        std::vector<uint8_t> buffer(6u << 20);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
        helper->populate(buffer.data(), buffer.size());
        for (size_t i = 0; i < buffer.size(); i += 4096) buffer[i] ^= 0xff;
        helper->end_populate();
        for (size_t i = 0; i < buffer.size(); ++i) {
            uint8_t want = static_cast<uint8_t>(i * 7 + 1) ^ (i % 4096 == 0 ? 0xff : 0);
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
        // Some piece is ready soon; every piece is zero.
        void* piece = nullptr;
        for (int i = 0; i < 2000 && piece == nullptr; ++i) {
            piece = helper->take_piece();
            if (piece == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(piece, nullptr);
        const auto* bytes = static_cast<const uint8_t*>(piece);
        EXPECT_TRUE(std::all_of(bytes, bytes + DF_IMAGE_PIECE_BYTES, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % DF_IMAGE_PIECE_BYTES, 0u);
        pf_free_mapped(piece, DF_IMAGE_PIECE_BYTES);
    });
}

// Under AddressSanitizer the store keeps every chunk of an image in a heap block of its own, so
// that the sanitizer sees its bounds, and asks for no piece.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool IMAGE_TAKES_PIECES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool IMAGE_TAKES_PIECES = false;
#else
constexpr bool IMAGE_TAKES_PIECES = true;
#endif
#else
constexpr bool IMAGE_TAKES_PIECES = true;
#endif

// The store's image built from pieces handed over from outside (as the helper hands them):
// each a fresh zero-filled mapping, counted.
struct CountingSource {
    int taken = 0;
    static void* take(void* context) {
        ++static_cast<CountingSource*>(context)->taken;
        return pf_alloc_large_pages(DF_IMAGE_PIECE_BYTES);
    }
};

// A large drawing (8.7 MB) converted with one processor (no helper), with two (a helper
// started beside the run) and with every image piece handed over from outside as the helper
// hands its own: the same outcome, reports and bytes; intact, damaged and cut short. Whether
// the helper has a piece ready when the store asks depends on timing; the pieces path is
// proved by the handed-over pieces.
TEST(PageHelper, ARunWithAHelperWritesTheSameBytes) {
    std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs 2 processors";
    const std::vector<uint8_t> intact = dft::golden_large_drawing(700000, 3);
    ASSERT_GT(intact.size(), DF_PAGE_HELPER_MIN_INPUT + 8000);
    std::vector<uint8_t> damaged = intact;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = 0x3f;
    std::vector<uint8_t> cut(intact.begin(), intact.end() - 5000);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* legacy;
        bool completes;
    };
    const Case cases[] = {{"intact", &intact, true}, {"damaged", &damaged, false},
                          {"cut short", &cut, false}};
    for (const Case& c : cases) {
        dft::GoldenConversion alone, helped, pieced;
        DF_PageHelperCounts before{}, after{};
        DF_PageHelperCounts before_alone = DF_PageHelperCountsNow();
        on_cpus(cpus, 1, [&] { alone = dft::golden_convert(*c.legacy, "large"); });
        EXPECT_EQ(DF_PageHelperCountsNow().started, before_alone.started) << c.name;
        on_cpus(cpus, 2, [&] {
            before = DF_PageHelperCountsNow();
            helped = dft::golden_convert(*c.legacy, "large");
            after = DF_PageHelperCountsNow();
        });
        CountingSource source;
        on_cpus(cpus, 1, [&] {
            DF_SetImagePieceSource(&CountingSource::take, &source);
            pieced = dft::golden_convert(*c.legacy, "large");
            DF_SetImagePieceSource(nullptr, nullptr);
        });
        EXPECT_EQ(alone.completed, c.completes) << c.name;
        EXPECT_EQ(after.started, before.started + 1) << c.name;
        for (const dft::GoldenConversion* other : {&helped, &pieced}) {
            EXPECT_EQ(other->completed, alone.completed) << c.name;
            EXPECT_EQ(other->reports, alone.reports) << c.name;
            EXPECT_TRUE(other->converted == alone.converted) << c.name;
            EXPECT_TRUE(other->kept == alone.kept) << c.name;
        }
        if (c.completes && IMAGE_TAKES_PIECES) {
            EXPECT_GT(source.taken, 0) << c.name;
        }
    }
}

} // namespace
