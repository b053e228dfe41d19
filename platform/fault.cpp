// platform/fault.cpp -- fault injection for the platform layer: tests arm a countdown and the
// n-th faultable call of the chosen classes fails (or ends the process, as a kill would), so
// every failure path can be walked one after the other.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

// The countdown belongs to the thread that armed it: calls made on other threads are neither
// counted nor failed.
namespace {
thread_local int g_countdown = 0; // 0: disarmed
thread_local unsigned g_classes = PF_FAULT_ALL;
thread_local bool g_crash = false;
thread_local bool g_fired = false;
thread_local long g_calls = 0; // faultable calls of the armed classes since the last arm
thread_local bool g_no_hard_links = false;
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

bool pf_fault_hit(unsigned cls) {
    if ((cls & g_classes) == 0) return false;
    ++g_calls;
    if (g_countdown == 0) return false;
    if (--g_countdown != 0) return false;
    g_fired = true;
    if (g_crash) ::_exit(PF_CRASH_STATUS); // nothing flushed, nothing cleaned up
    errno = cls == PF_FAULT_ALLOC ? ENOMEM : EIO; // as the refusing system call would leave it
    return true;
}

bool pf_fault_alloc() { return pf_fault_hit(PF_FAULT_ALLOC); }

void pf_fault_no_hard_links(bool on) { g_no_hard_links = on; }

bool pf_fault_hard_links_off() { return g_no_hard_links; }
