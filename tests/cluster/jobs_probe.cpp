// tests/cluster/jobs_probe.cpp -- prints the number of conversions an archive run makes at once
// by default where it is started (DF_ArchiveJobs(0): the processors the process may run on), so
// that a test can ask it inside a batch scheduler's task.
#include <cstdio>

#include "dfdraw/archive.h"

int main() {
    std::printf("%u\n", DF_ArchiveJobs(0));
    return 0;
}
