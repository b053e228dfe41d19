// tools/dfrender_dxf.cpp -- dfrender's DXF output (see dfrender_dxf.h): where each file goes,
// the drawings of a folder found and shared out to worker threads, each opened and written
// through export/dxf.h, the reports shown in the drawings' order.
//
// The readers' reports go through one sink, installed once by the main thread, which names the
// drawing its own thread works on: a worker thread never installs a sink of its own.
#include "tools/dfrender_dxf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

bool dfrender_wants_dxf(const std::string& format, const std::string& out) {
    if (!format.empty()) return format == "dxf";
    if (out.size() < 4) return false;
    std::string ext = out.substr(out.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dxf";
}

namespace {

thread_local std::string t_drawing; // the drawing the calling thread reads

bool is_drawing_name(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".drw";
}

struct Job {
    std::string drawing;
    std::string output;
    // What the job shows, in order, once every job is done.
    std::string err;
    std::string out;
    bool ok = false;
    bool make_folder = false; // a folder run makes the output's folders below -o DIR
};

void export_one(Job& job, const DfrenderDxfRun& run) {
    t_drawing = job.drawing;
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(job.drawing, error);
    if (!d) {
        job.err += "dfrender: " + job.drawing + ": " + error + "\n";
        return;
    }
    for (const dfr::Problem& p : d->load_problems()) job.err += job.drawing + ": " + p.text + "\n";
    dfr::DxfReport report;
    std::error_code ec;
    fs::path parent = fs::path(job.output).parent_path();
    if (job.make_folder && !parent.empty()) fs::create_directories(parent, ec);
    if (!dfr::export_dxf(*d, run.options, job.output, report, error)) {
        job.err += "dfrender: " + job.drawing + ": " + error + "\n";
        return;
    }
    job.ok = true;
    if (run.verbose)
        job.err += "dfrender: " + job.drawing + " -> " + job.output + "\n" + dfr::report_text(report);
    if (run.json) {
        std::string line = dfr::report_json(report, job.drawing, job.output) + "\n";
        (job.output == "-" ? job.err : job.out) += line;
    }
}

} // namespace

int dfrender_dxf(const std::string& path, const std::string& out, const DfrenderDxfRun& run) {
    dfr::set_report_sink([](const char* title, const char* text) {
        std::fprintf(stderr, "%s: %s: %s\n", t_drawing.c_str(), title, text);
    });
    std::error_code ec;
    std::vector<Job> jobs;
    if (fs::is_directory(path, ec)) {
        if (out == "-" || (!out.empty() && fs::exists(out, ec) && !fs::is_directory(out, ec))) {
            std::fprintf(stderr, "dfrender: %s: a folder's drawings go beside them or into a folder (-o DIR)\n",
                         path.c_str());
            return 1;
        }
        std::vector<fs::path> found;
        auto take = [&](const fs::directory_entry& e) {
            if (e.is_regular_file(ec) && is_drawing_name(e.path())) found.push_back(e.path());
        };
        if (run.recursive) {
            for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                take(*it);
        } else {
            for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                take(*it);
        }
        if (ec) {
            std::fprintf(stderr, "dfrender: %s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found) {
            fs::path target = fs::path(p).replace_extension(".dxf");
            if (!out.empty()) target = fs::path(out) / fs::relative(target, path, ec);
            jobs.push_back({p.string(), target.string(), {}, {}, false, true});
        }
    } else {
        fs::path target = out;
        fs::path name = fs::path(path).filename().replace_extension(".dxf");
        if (out.empty()) target = fs::path(path).parent_path() / name;
        else if (out != "-" && fs::is_directory(out, ec)) target = fs::path(out) / name;
        jobs.push_back({path, target.string(), {}, {}, false, false});
    }

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();) export_one(jobs[i], run);
    };
    const size_t nthreads = std::min<size_t>(static_cast<size_t>(std::max(1, run.jobs)), jobs.size());
    if (nthreads <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (size_t k = 0; k < nthreads; ++k) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
    }
    int status = 0;
    for (const Job& j : jobs) {
        std::fputs(j.err.c_str(), stderr);
        std::fputs(j.out.c_str(), stdout);
        if (!j.ok) status = 1;
    }
    return status;
}
