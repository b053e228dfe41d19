// bench/convert_bench.cpp -- the converter side by side with cp of the same bytes.
//
//   convert_bench DFCONVERT [RECORDS...]      (default 10000 100000 1000000 4000000)
//
// For each size a legacy drawing is generated (the golden corpus's large-drawing generator,
// seed 1), then converted by the dfconvert program given, and the same input and output bytes
// are copied with cp: medians of several runs of each, their ratio, and the converter's peak
// memory (maximum resident set, by GNU time) against the input and output sizes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/golden_corpus.h"
#include "tests/support/test_env.h"

namespace {

struct Outcome {
    double seconds;
    long max_rss_kb;
    int status;
};

// Runs `argv` with TMPDIR set to `tmpdir`, timing it and taking its peak memory.
Outcome run(const std::vector<std::string>& argv, const std::string& tmpdir) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), ru.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: convert_bench DFCONVERT [RECORDS...]\n");
        return 64;
    }
    std::string dfconvert = argv[1];
    std::vector<uint64_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10000, 100000, 1000000, 4000000};

    dft::TempDir dir;
    std::printf("%10s %9s %9s %9s %9s %7s %9s %8s\n", "records", "in MB", "out MB", "convert s",
                "cp s", "ratio", "peak MB", "peak/io");
    double time_1m = 0;
    for (uint64_t records : sizes) {
        std::string input = dir.file("input-" + std::to_string(records) + ".drw");
        dft::write_bytes(input, dft::golden_large_drawing(records, 1));
        std::string work = dir.file("w");
        int runs = records >= 4000000 ? 5 : 9;
        std::vector<double> conv, copy;
        long peak = 0;
        uint64_t in_bytes = std::filesystem::file_size(input), out_bytes = 0;
        for (int i = 0; i < runs; ++i) {
            std::filesystem::remove_all(work);
            std::filesystem::create_directory(work);
            std::filesystem::copy_file(input, work + "/d.drw");
            // The peak memory is taken by GNU time, whose own small process starts the
            // converter: a child forked from this process would count the pages it shares.
            std::string mem = work + "/peak";
            Outcome o = run({"/usr/bin/time", "-f", "%M", "-o", mem, dfconvert, work + "/d.drw"},
                            work);
            if (o.status != 0) {
                std::fprintf(stderr, "dfconvert failed with status %d\n", o.status);
                return 1;
            }
            conv.push_back(o.seconds);
            std::vector<uint8_t> text = dft::read_bytes(mem);
            peak = std::max(peak, std::strtol(std::string(text.begin(), text.end()).c_str(),
                                              nullptr, 10));
            out_bytes = std::filesystem::file_size(work + "/d.drw");
            // cp of the same bytes: the input once and the output once.
            auto start = std::chrono::steady_clock::now();
            run({"cp", input, work + "/copy-in"}, work);
            run({"cp", work + "/d.drw", work + "/copy-out"}, work);
            copy.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count());
        }
        double c = median(conv), p = median(copy);
        if (records == 1000000) time_1m = c;
        double io_mb = static_cast<double>(in_bytes + out_bytes) / 1e6;
        std::printf("%10llu %9.2f %9.2f %9.4f %9.4f %7.1f %9.1f %8.2f\n",
                    static_cast<unsigned long long>(records), in_bytes / 1e6, out_bytes / 1e6, c, p,
                    c / p, peak / 1024.0, peak * 1024.0 / 1e6 / io_mb);
        if (records == 4000000 && time_1m > 0)
            std::printf("%10s 4M / 1M time: %.2f (linear: 4.0)\n", "", c / time_1m);
    }
    return 0;
}
