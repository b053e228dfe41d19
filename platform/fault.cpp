// platform/fault.cpp -- fault injection for the platform layer: tests arm a countdown and the
// n-th faultable call of the chosen classes fails (or ends the process, as a kill would), so
// every failure path can be walked one after the other. Only the test support links this file:
// the libraries' hooks (platform/platform.h) are weak and null without it.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

// The countdown belongs to the thread that armed it: calls made on other threads are neither
// counted nor failed.
namespace {
thread_local int g_countdown = 0; // 0: disarmed
thread_local unsigned g_classes = PF_FAULT_ALL;
thread_local bool g_crash = false;
thread_local bool g_fired = false;
thread_local long g_calls = 0; // faultable calls of the armed classes since the last arm
thread_local int g_link_errno = 0; // 0: links are made as the system makes them
// A pause before every faultable call of every thread, in microseconds: it widens the moments
// between a run's steps for tests of what others can do to a folder meanwhile.
std::atomic<long> g_delay_us{0};
} // namespace

void pf_fault_arm(int n, unsigned classes, bool crash) {
    g_countdown = n > 0 ? n : 0;
    g_classes = classes;
    g_crash = crash;
    g_fired = false;
    g_calls = 0;
}

void pf_fault_disarm() {
    g_countdown = 0;
    g_crash = false;
}

bool pf_fault_fired() { return g_fired; }

long pf_fault_calls() { return g_calls; }

bool pf_fault_hit_hook(unsigned cls) {
    if (long us = g_delay_us.load(std::memory_order_relaxed); us > 0) {
        struct timespec t{us / 1000000, (us % 1000000) * 1000};
        ::nanosleep(&t, nullptr);
    }
    if ((cls & g_classes) == 0) return false;
    ++g_calls;
    if (g_countdown == 0) return false;
    if (--g_countdown != 0) return false;
    g_fired = true;
    if (g_crash) ::_exit(PF_CRASH_STATUS); // nothing flushed, nothing cleaned up
    errno = cls == PF_FAULT_ALLOC ? ENOMEM : EIO; // as the refusing system call would leave it
    return true;
}

void pf_fault_no_hard_links(bool on) { g_link_errno = on ? EOPNOTSUPP : 0; }

void pf_fault_refuse_links(int err) { g_link_errno = err; }

int pf_fault_link_refusal_hook() { return g_link_errno; }


void pf_fault_delay(long microseconds) {
    g_delay_us.store(microseconds > 0 ? microseconds : 0, std::memory_order_relaxed);
}
