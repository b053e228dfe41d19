// bench/scale_run.cpp -- dfconvert over a simulated slow file system, and the cost of fsync.
//
//   scale_run DELAY_US DFCONVERT-ARGUMENTS...
//   scale_run --calls CLASS DFCONVERT-ARGUMENTS...
//   scale_run --fsync FOLDER COUNT SIZE
//
// The first form is the dfconvert command itself (the same command line and archive run), with
// every call of the platform layer that reaches the file system (opens and creations, reads,
// writes, syncs, renames, links, removals, mode and owner changes) made to wait DELAY_US
// microseconds first, through the test support's pf_fault_delay: each such call is a round trip
// to the server on a network file system, and the wait stands for it. The waits are sleeps, so
// jobs beyond the processors still overlap them, as they would on a real share.
//
// The second runs the command without waits and prints how many calls of CLASS (open, read,
// write, sync, meta; or alloc, the allocations of image chunks and blocks, which the delay holds
// up as well) the calling thread made: with -j1 the calling thread is the run's only worker, so
// these are the whole run's calls.
//
// The third writes COUNT new files of SIZE bytes in FOLDER, each synced (fsync) and then the
// folder synced, as a conversion does at its end, and prints the medians and the 90th
// percentiles of both syncs in milliseconds: the fsync cost of the file system under FOLDER.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/dfconvert_cli.h"
#include "tools/face.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int fsync_cost(const std::string& folder, int count, size_t size) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || count <= 0) {
        std::perror(folder.c_str());
        return 1;
    }
    std::vector<char> bytes(size, 'x');
    std::vector<double> file_ms, folder_ms;
    for (int i = 0; i < count; ++i) {
        std::string path = folder + "/f" + std::to_string(i);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
            std::perror(path.c_str());
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        int rc = ::fsync(fd);
        file_ms.push_back(ms_since(start));
        ::close(fd);
        start = std::chrono::steady_clock::now();
        rc |= ::fsync(dir);
        folder_ms.push_back(ms_since(start));
        if (rc != 0) {
            std::perror("fsync");
            return 1;
        }
    }
    ::close(dir);
    std::printf("fsync of a new %zu-byte file: median %.3f ms, 90th percentile %.3f ms\n", size,
                percentile(file_ms, 0.5), percentile(file_ms, 0.9));
    std::printf("fsync of its folder: median %.3f ms, 90th percentile %.3f ms\n",
                percentile(folder_ms, 0.5), percentile(folder_ms, 0.9));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--fsync") {
        if (argc != 5) {
            std::fprintf(stderr, "usage: scale_run --fsync FOLDER COUNT SIZE\n");
            return 64;
        }
        return fsync_cost(argv[2], std::atoi(argv[3]),
                          static_cast<size_t>(std::strtoull(argv[4], nullptr, 10)));
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: scale_run DELAY_US DFCONVERT-ARGUMENTS...\n"
                             "       scale_run --fsync FOLDER COUNT SIZE\n");
        return 64;
    }
    face::ignore_broken_pipe();
    bool calls = std::string(argv[1]) == "--calls";
    std::string calls_class;
    int first = 2;
    if (calls) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: scale_run --calls CLASS DFCONVERT-ARGUMENTS...\n");
            return 64;
        }
        calls_class = argv[2];
        first = 3;
    } else {
        pf_fault_delay(std::atol(argv[1]));
    }
    // The rest of the command line as dfconvert's own, its program name in front.
    std::vector<const char*> args{"dfconvert"};
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);
    DfconvertCommand cmd = dfconvert_parse(static_cast<int>(args.size()), args.data());
    if (!cmd.run) {
        std::cout << cmd.out;
        std::cerr << cmd.err;
        return cmd.status;
    }
    DfconvertIo io{std::cin, std::cout, std::cerr, false, 0};
    if (!calls) {
        int status = dfconvert_run(cmd.settings, io);
        std::cout.flush();
        return status;
    }
    // The counter armed with no fault to fire (a countdown of 0).
    static const struct {
        unsigned cls;
        const char* name;
    } classes[] = {{PF_FAULT_OPEN, "open"},  {PF_FAULT_READ, "read"}, {PF_FAULT_WRITE, "write"},
                   {PF_FAULT_SYNC, "sync"},  {PF_FAULT_META, "meta"}, {PF_FAULT_ALLOC, "alloc"}};
    unsigned cls = 0;
    for (const auto& c : classes)
        if (calls_class == c.name) cls = c.cls;
    if (cls == 0) {
        std::fprintf(stderr, "scale_run: no class %s\n", calls_class.c_str());
        return 64;
    }
    pf_fault_arm(0, cls);
    int status = dfconvert_run(cmd.settings, io);
    std::printf("%ld\n", pf_fault_calls());
    pf_fault_disarm();
    return status;
}
