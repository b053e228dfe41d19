// bench/convert_bench.cpp -- the converter side by side with cp of the same bytes.
//
//   convert_bench DFCONVERT [RECORDS...]      (default 10000 100000 1000000 4000000;
//                                              16000000 too, given, takes about a minute)
//   convert_bench DFCONVERT --verify [RECORDS...]   (default 100000 1000000)
//   convert_bench --write RECORDS OUT      (the generated drawing alone, for a profiler)
//
// For each size a legacy drawing is generated (the golden corpus's large-drawing generator,
// seed 1), then converted by the dfconvert program given, and the same input and output bytes
// are copied with cp: medians of several runs of each, their ratio, and the converter's peak
// memory (maximum resident set, by GNU time) against the input and output sizes.
//
// With --verify, the conversion is run through the library (DF_ConvertRun, each run in a child
// process of its own) without and with its proof (DF_ConvertOptions::verify), taking turns:
// medians of each, their ratio, and the peak memory of each.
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

#include "dfdraw/convert.h"
#include "tests/support/golden_corpus.h"
#include "tests/support/test_env.h"

namespace {

struct Outcome {
    double seconds;
    long max_rss_kb;
    int status;
};

// The child `pid`, started at `start`, once it has ended: how long it ran, its peak memory and
// its exit status.
Outcome wait_for(pid_t pid, std::chrono::steady_clock::time_point start) {
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), ru.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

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
    return wait_for(pid, start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One conversion of `path` through the library in a child process, proved or not: its time
// (fork to exit) and peak memory. The status is 0 when it converted (and, proved, verified).
Outcome convert_in_child(const std::string& path, bool verify) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        DF_ConvertOptions options;
        options.verify = verify;
        DF_ConvertReport report;
        int rc = DF_ConvertRun(path.c_str(), &report, &options);
        ::_exit(rc == 1 && report.verified == verify ? 0 : 1);
    }
    return wait_for(pid, start);
}

// The legacy drawing of `records` records, generated into `dir`.
std::string generated(const dft::TempDir& dir, uint64_t records) {
    std::string input = dir.file("input-" + std::to_string(records) + ".drw");
    dft::write_bytes(input, dft::golden_large_drawing(records, 1));
    return input;
}

// A fresh folder `work` holding `input` as "d.drw".
void fresh_copy(const std::string& work, const std::string& input) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directory(work);
    std::filesystem::copy_file(input, work + "/d.drw");
}

// The cost of the proof: conversions without and with it, taking turns.
int bench_verify(std::vector<uint64_t> sizes) {
    if (sizes.empty()) sizes = {100000, 1000000};
    dft::TempDir dir;
    std::printf("%10s %9s %9s %9s %7s %10s %10s\n", "records", "out MB", "convert s",
                "verified s", "ratio", "peak MB", "verified");
    for (uint64_t records : sizes) {
        std::string input = generated(dir, records);
        std::string work = dir.file("w");
        int runs = records >= 4000000 ? 5 : 9;
        std::vector<double> plain, proved;
        long peak_plain = 0, peak_proved = 0;
        uint64_t out_bytes = 0;
        for (int i = 0; i < 2 * runs; ++i) {
            bool verify = i % 2 == 1;
            fresh_copy(work, input);
            Outcome o = convert_in_child(work + "/d.drw", verify);
            if (o.status != 0) {
                std::fprintf(stderr, "the conversion%s failed\n", verify ? " with its proof" : "");
                return 1;
            }
            (verify ? proved : plain).push_back(o.seconds);
            long& peak = verify ? peak_proved : peak_plain;
            peak = std::max(peak, o.max_rss_kb);
            out_bytes = std::filesystem::file_size(work + "/d.drw");
        }
        double a = median(plain), b = median(proved);
        std::printf("%10llu %9.2f %9.4f %10.4f %7.2f %10.1f %10.1f\n",
                    static_cast<unsigned long long>(records), out_bytes / 1e6, a, b, b / a,
                    peak_plain / 1024.0, peak_proved / 1024.0);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: convert_bench DFCONVERT [--verify] [RECORDS...]\n");
        return 64;
    }
    if (std::string(argv[1]) == "--write") {
        if (argc != 4) {
            std::fprintf(stderr, "usage: convert_bench --write RECORDS OUT\n");
            return 64;
        }
        dft::write_bytes(argv[3], dft::golden_large_drawing(std::strtoull(argv[2], nullptr, 10), 1));
        return 0;
    }
    std::string dfconvert = argv[1];
    bool verify = argc > 2 && std::string(argv[2]) == "--verify";
    std::vector<uint64_t> sizes;
    for (int i = verify ? 3 : 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (verify) return bench_verify(sizes);
    if (sizes.empty()) sizes = {10000, 100000, 1000000, 4000000};

    dft::TempDir dir;
    std::printf("%10s %9s %9s %9s %9s %7s %9s %8s %9s\n", "records", "in MB", "out MB",
                "convert s", "cp s", "ratio", "peak MB", "peak/io", "ns/record");
    double time_1m = 0;
    for (uint64_t records : sizes) {
        std::string input = generated(dir, records);
        std::string work = dir.file("w");
        int runs = records >= 16000000 ? 3 : records >= 4000000 ? 5 : 9;
        std::vector<double> conv, copy;
        long peak = 0;
        uint64_t in_bytes = std::filesystem::file_size(input), out_bytes = 0;
        for (int i = 0; i < runs; ++i) {
            fresh_copy(work, input);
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
        std::printf("%10llu %9.2f %9.2f %9.4f %9.4f %7.1f %9.1f %8.2f %9.0f\n",
                    static_cast<unsigned long long>(records), in_bytes / 1e6, out_bytes / 1e6, c, p,
                    c / p, peak / 1024.0, peak * 1024.0 / 1e6 / io_mb, c * 1e9 / records);
        if (records > 1000000 && records % 1000000 == 0 && time_1m > 0)
            std::printf("%10s %lluM / 1M time: %.2f (linear: %llu)\n", "",
                        static_cast<unsigned long long>(records / 1000000), c / time_1m,
                        static_cast<unsigned long long>(records / 1000000));
    }
    return 0;
}
