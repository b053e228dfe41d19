// platform/system_info.h -- what the system grants this process: the processors it may run on,
// and how it takes a write to a pipe whose reader has gone.
#ifndef DF_PLATFORM_SYSTEM_INFO_H
#define DF_PLATFORM_SYSTEM_INFO_H



// The number of processors the calling thread may run on (its affinity mask, as `taskset` or a
// batch scheduler's CPU set leaves it), at least 1. Where the mask cannot be read, the number of
// processors the system has.
unsigned pf_cpu_count();

// Makes a write to a pipe or socket whose reader has closed fail with EPIPE instead of ending the
// process with SIGPIPE, so that the program can finish what it has started and say what
// happened. For the whole process.
void pf_ignore_broken_pipe();


#endif
