// platform/system_info.cpp -- POSIX implementation of platform/system_info.h: the affinity mask
// through sched_getaffinity, SIGPIPE through its signal disposition.
#include "platform/system_info.h"

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <thread>

unsigned pf_cpu_count() {
    // The mask may be larger than the default cpu_set_t on machines with many processors: the
    // call refuses a set too small for the kernel's mask with EINVAL, so the set grows until it
    // fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int rc = ::sched_getaffinity(0, size, set);
        int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        int err = errno;
        CPU_FREE(set);
        if (rc == 0 && count > 0) return static_cast<unsigned>(count);
        if (rc != 0 && err != EINVAL) break;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void pf_ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
