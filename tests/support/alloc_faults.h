// tests/support/alloc_faults.h -- routes every allocation of the test program through the
// platform's fault injection while switched on, so that a test can fail the n-th allocation of
// an operation (pf_fault_arm with PF_FAULT_ALLOC) and see how it copes.
#ifndef DF_TESTS_SUPPORT_ALLOC_FAULTS_H
#define DF_TESTS_SUPPORT_ALLOC_FAULTS_H

namespace dft {

// While one lives, operator new asks pf_fault_alloc() first and throws std::bad_alloc when told
// to. Off by default: allocations cost nothing extra.
class AllocFaults {
  public:
    AllocFaults();
    ~AllocFaults();
    AllocFaults(const AllocFaults&) = delete;
    AllocFaults& operator=(const AllocFaults&) = delete;
};

// Allocations in its scope are never failed (the test's own bookkeeping, such as a log of
// reports, must not be what fails).
class AllocFaultPause {
  public:
    AllocFaultPause();
    ~AllocFaultPause();
    AllocFaultPause(const AllocFaultPause&) = delete;
    AllocFaultPause& operator=(const AllocFaultPause&) = delete;

  private:
    bool was_;
};

} // namespace dft

#endif
