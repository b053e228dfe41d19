// tools/dfrender_dxf.cpp -- dfrender's DXF output (see dfrender_dxf.h): where each file goes,
// the drawings of a folder found and shared out to worker threads, each opened and written
// through export/dxf.h, the reports shown in the drawings' order.
//
// The readers' reports go through one sink, installed once by the main thread, which names the
// drawing its own thread works on: a worker thread never installs a sink of its own.
//
// A list (--files-from) adds its drawings and folders after the one named on the command line,
// each gathered as that one is; every file a run writes is written once, by the first drawing
// that names it.
#include "tools/dfrender_dxf.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

std::vector<std::string> dfrender_list_entries(const std::string& text, bool null_separated) {
    const char separator = null_separated ? '\0' : '\n';
    std::vector<std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (!null_separated && stop > at && text[stop - 1] == '\r') --stop;
        if (stop > at) entries.push_back(text.substr(at, stop - at));
        at = end + 1;
    }
    return entries;
}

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
    bool skip = false;        // not exported: `err` says why
};

void export_one(Job& job, const DfrenderDxfRun& run) {
    if (job.skip) return;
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

// The jobs for the drawing or folder `path`: its DXF files beside it, or in the folder `out`
// (with `into_folder` whether or not that exists yet), or in the file `out`. False after a
// message when a folder cannot be read or its drawings have nowhere to go.
bool add_jobs(const std::string& path, const std::string& out, bool into_folder,
              const DfrenderDxfRun& run, std::vector<Job>& jobs) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        if (out == "-" || (!out.empty() && fs::exists(out, ec) && !fs::is_directory(out, ec))) {
            std::fprintf(stderr, "dfrender: %s: a folder's drawings go beside them or into a folder (-o DIR)\n",
                         path.c_str());
            return false;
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
            return false;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found) {
            fs::path target = fs::path(p).replace_extension(".dxf");
            if (!out.empty()) target = fs::path(out) / fs::relative(target, path, ec);
            jobs.push_back({p.string(), target.string(), {}, {}, false, true, false});
        }
    } else {
        fs::path target = out;
        fs::path name = fs::path(path).filename().replace_extension(".dxf");
        if (out.empty()) target = fs::path(path).parent_path() / name;
        else if (out != "-" && (into_folder || fs::is_directory(out, ec))) target = fs::path(out) / name;
        jobs.push_back({path, target.string(), {}, {}, false, into_folder, false});
    }
    return true;
}

// The text of the list `list` ("-" standard input); false after a message when it cannot be
// read.
bool read_list(const std::string& list, std::string& text) {
    if (list == "-") {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
        if (!std::ferror(stdin)) return true;
        std::fprintf(stderr, "dfrender: cannot read the list from standard input\n");
        return false;
    }
    std::error_code ec;
    std::ifstream in;
    if (!fs::is_directory(list, ec)) in.open(list, std::ios::binary);
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        if (!in.bad()) {
            text = all.str();
            return true;
        }
    }
    std::fprintf(stderr, "dfrender: cannot read the list %s\n", list.c_str());
    return false;
}

} // namespace

int dfrender_dxf(const std::string& path, const std::string& out, const DfrenderDxfRun& run) {
    dfr::set_report_sink([](const char* title, const char* text) {
        std::fprintf(stderr, "%s: %s: %s\n", t_drawing.c_str(), title, text);
    });
    std::vector<Job> jobs;
    const bool listed = !run.files_from.empty();
    std::error_code ec;
    if (listed && (out == "-" || (!out.empty() && fs::exists(out, ec) && !fs::is_directory(out, ec)))) {
        std::fprintf(stderr, "dfrender: a list's drawings go beside them or into a folder (-o DIR)\n");
        return 1;
    }
    if (!path.empty() && !add_jobs(path, out, listed, run, jobs)) return 1;
    int status = 0;
    if (listed) {
        std::string text;
        if (!read_list(run.files_from, text)) return 1;
        if (!run.null_separated && text.find("\r\n") != std::string::npos) {
            const std::string name = run.files_from == "-" ? "standard input" : run.files_from;
            const size_t line = 1 + static_cast<size_t>(std::count(
                                        text.begin(), text.begin() + static_cast<ptrdiff_t>(text.find("\r\n")), '\n'));
            std::fprintf(stderr,
                         "dfrender: warning: %s: line %zu ends in CR LF (a Windows text file); the CR "
                         "is taken off every line\n",
                         name.c_str(), line);
        }
        for (const std::string& entry : dfrender_list_entries(text, run.null_separated)) {
            if (entry.find('\0') != std::string::npos) {
                // No path holds a NUL byte: the line stands for no drawing.
                std::string shown;
                for (char c : entry) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
                Job bad{shown, {}, {}, {}, false, false, true};
                bad.err = "dfrender: " + shown +
                          ": not a path: the list's line holds a NUL byte (is the list separated by "
                          "NUL bytes? -0)\n";
                jobs.push_back(std::move(bad));
                continue;
            }
            if (!add_jobs(entry, out, true, run, jobs)) status = 1;
        }
    }
    // Each file is written once: a later drawing whose file is an earlier one's fails.
    std::map<std::string, std::string> writer_of;
    for (Job& j : jobs) {
        if (j.skip || j.output == "-") continue;
        const std::string key = fs::absolute(fs::path(j.output), ec).lexically_normal().string();
        auto [it, fresh] = writer_of.emplace(key, j.drawing);
        if (fresh) continue;
        j.skip = true;
        j.err = "dfrender: " + j.drawing + ": its DXF file " + j.output + " is " + it->second +
                "'s already (not written)\n";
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
    for (const Job& j : jobs) {
        std::fputs(j.err.c_str(), stderr);
        std::fputs(j.out.c_str(), stdout);
        if (!j.ok) status = 1;
    }
    return status;
}
