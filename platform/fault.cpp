// platform/fault.cpp -- fault injection for the platform layer: tests arm a countdown and the
// n-th faultable call fails, so every failure path can be walked one after the other.
#include "platform/platform.h"

namespace {
int g_countdown = 0; // 0: disarmed
bool g_fired = false;
long g_calls = 0; // faultable calls since the last arm
} // namespace

void pf_fault_arm(int n) {
    g_countdown = n > 0 ? n : 0;
    g_fired = false;
    g_calls = 0;
}

void pf_fault_disarm() { g_countdown = 0; }

bool pf_fault_fired() { return g_fired; }

long pf_fault_calls() { return g_calls; }

// Counts one faultable call; true when this is the one that must fail.
bool pf_fault_hit() {
    ++g_calls;
    if (g_countdown == 0) return false;
    if (--g_countdown != 0) return false;
    g_fired = true;
    return true;
}

bool pf_fault_alloc() { return pf_fault_hit(); }
