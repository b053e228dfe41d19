// tests/support/alloc_faults.cpp -- the test program's operator new and delete, which consult
// the platform's fault injection while AllocFaults is on.
#include "tests/support/alloc_faults.h"

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {
// Thread-local, so an AllocFaults fails allocations only in the thread that made it; other threads
// allocate normally.
thread_local bool g_on = false;

// Every operator new below ends here. The flag is tested first, so pf_fault_alloc() isn't
// consulted at all while faults are off. Zero bytes are asked for as one, because malloc(0) may
// return null, which would look like exhausted memory.
void* allocate(std::size_t n) {
    if (g_on && pf_fault_alloc()) throw std::bad_alloc();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
} // namespace

namespace dft {
AllocFaults::AllocFaults() { g_on = true; }
// Switches off outright, whereas AllocFaultPause puts back the state it found and so can nest.
AllocFaults::~AllocFaults() { g_on = false; }
AllocFaultPause::AllocFaultPause() : was_(g_on) { g_on = false; }
AllocFaultPause::~AllocFaultPause() { g_on = was_; }
} // namespace dft

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
// Turns an injected failure into null, just like a real one.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Since all memory above comes from malloc, each form of delete must use free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
