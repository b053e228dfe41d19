// catalog/run.cpp -- a catalog run: gathering, the report, deciding what to redo, the drawings
// read on worker threads, the pages of drawings that are gone removed, the index, catalog.json
// and the assets written, progress and summary.
//
// A re-run redoes a drawing only when its size or modification time changed, its report line
// changed, or one of its files is missing; the others keep their pages and come back from
// catalog.json as they were.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <thread>

#include "catalog/catalog.h"
#include "catalog/catalog_internal.h"
#include "inspect/inspect.h"
#include "platform/platform.h"
#include "platform/system_info.h"

namespace dfc {

namespace {

constexpr const char* SCHEMA = "dfcatalog";
constexpr int SCHEMA_VERSION = 1;
// Changes whenever what the catalog writes for a drawing changes, so that a re-run by a newer
// program redoes every page.
constexpr const char* GENERATOR = "dfcatalog " DF_VERSION_TEXT " pages 1";

// A drawing's id as digest() writes it: exactly 16 lowercase hex digits. The clean-up at the end
// of catalog_run deletes files by this test, so loosening it would put foreign files in the
// drawings folder at risk.
bool is_id(const std::string& s) {
    return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The previous run's drawings by id, when catalog.json is there and was written by this
// version of the catalog.
std::map<std::string, json> previous_entries(const std::string& site) {
    // An empty map means that nothing can be kept, so every drawing is redone. That is the result
    // for a first run, a damaged catalog.json and one from another generator alike.
    std::map<std::string, json> out;
    // read_file gives an empty text when there is no file, and parsing without exceptions turns
    // that into a discarded value, caught just below.
    json j = json::parse(read_file(site + "/catalog.json"), nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("schema", "") != SCHEMA ||
        j.value("generator", "") != GENERATOR || !j.contains("drawings") ||
        !j["drawings"].is_array())
        return out;
    for (json& e : j["drawings"])
        if (e.is_object() && e.contains("id") && e["id"].is_string())
            out[e["id"].get<std::string>()] = e;
    return out;
}

bool exists(const std::string& path) {
    return pf_stat(path).regular;
}

// Whether the previous entry `p` still shows `src` as it is now.
bool still_current(const json& p, const Source& src, const std::string& report_key,
                   const CatalogSettings& s) {
    // The file is looked at afresh through its real path. Missing numbers in the old entry read as
    // -1, which no file's size equals, so such an entry counts as outdated.
    pf_file_info info = pf_stat(src.real);
    if (!p.contains("source") || !p["source"].is_object() ||
        p["source"].value("size", int64_t{-1}) != info.size ||
        p["source"].value("mtime_ns", int64_t{-1}) != info.mtime_ns)
        return false;
    // The key is empty for a drawing without a report line, so gaining or losing the line counts
    // as a change just as a different line does. The shown path is compared too, since the entry
    // repeats it.
    if (p.value("report_key", "") != report_key || p.value("path", "") != to_utf8(src.path))
        return false;
    if (!p.value("ok", false)) return false; // an unreadable drawing is tried again
    if (p.contains("write_error")) return false;
    // Switching PDFs on or off between runs redoes the drawing, as its entry and files would no
    // longer match the setting.
    if (s.pdf != p.contains("pdf")) return false;
    // Only files the entry names are looked for; a drawing that never had a thumbnail, say, is not
    // redone for lacking one.
    for (const char* key : {"page", "json", "thumb", "svg", "pdf"})
        if (p.contains(key) && !exists(s.site + "/" + p[key].get<std::string>())) return false;
    // The page itself is required. Without a "page" the path ends in the site's folder, which is
    // no regular file, so the answer is false.
    return exists(s.site + "/" + p.value("page", ""));
}

// The entry of a drawing whose reading ended in `error` before it had one.
json failed_entry(const std::string& id, const Source& src, const std::string& error) {
    // The path is split at its last slash: "a/b.drw" gives folder "a" and file "b.drw", while a
    // bare "b.drw" gets folder ".".
    std::string shown = to_utf8(src.path);
    size_t slash = shown.rfind('/');
    return {{"id", id},
            {"ok", false},
            {"error", error},
            {"path", shown},
            {"file", slash == std::string::npos ? shown : shown.substr(slash + 1)},
            {"folder", slash == std::string::npos ? "." : shown.substr(0, slash)},
            {"title", ""},
            {"format", ""},
            {"version", ""},
            {"size", 0},
            {"mtime_ns", 0},
            {"date", ""},
            {"records", 0},
            {"status", "failed"},
            {"text", shown},
            {"page", "drawings/" + id + ".html"},
            {"links", json::object()},
            {"report", nullptr}};
}

// The carriage return takes the cursor back so that each call overwrites the line before it; only
// the final call ends the line. The explicit flush is needed because no newline is written until
// then.
void progress_line(CatalogIo& io, size_t done, size_t total, bool final) {
    io.err << "\rdfcatalog: " << done << " of " << total << " drawings" << (final ? "\n" : "")
           << std::flush;
}

} // namespace

int catalog_run(const CatalogSettings& s, CatalogIo& io, CatalogResult* result_out) {
    CatalogResult result;
    // Every way out goes through here, so the caller's result is filled in on early failures too,
    // with the counts reached so far.
    auto finish = [&](int status) {
        result.exit_status = status;
        if (result_out) *result_out = result;
        return status;
    };
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string site = s.site;
    // Folders that are already there are no error, which lets a re-run use the same site.
    fs::create_directories(site + "/drawings", ec);
    if (!ec) fs::create_directories(site + "/assets", ec);
    if (ec || !pf_stat(site + "/drawings").directory) {
        io.err << "dfcatalog: '" << site << "': cannot make the site's folder ("
               << (ec ? ec.message() : std::string("not a folder")) << ")\n";
        return finish(1);
    }

    std::map<std::string, json> report;
    if (!s.report.empty()) {
        size_t bad = 0;
        std::string error;
        if (!read_report(s.report, report, bad, error)) {
            io.err << "dfcatalog: " << error << "\n";
            return finish(1);
        }
        if (bad > 0)
            io.err << "dfcatalog: '" << s.report << "': " << bad
                   << " lines that are no report line skipped\n";
    }

    std::vector<Source> sources;
    std::vector<std::string> problems;
    std::string error;
    // A false return ends the run, whereas entries in `problems` are only printed: the remaining
    // drawings are still catalogued, and the exit status becomes 1 at the end.
    if (!gather(s.paths, s.have_list ? &s.list : nullptr, io.in, s.null_separated, s.recursive,
                sources, problems, error)) {
        io.err << "dfcatalog: " << error << "\n";
        return finish(1);
    }
    for (const std::string& p : problems)
        io.err << "dfcatalog: " << p << "\n";
    // Only a call that named nothing at all is a usage error. A named folder without drawings goes
    // on and yields an empty catalog.
    if (sources.empty() && problems.empty() && s.paths.empty() && !s.have_list) {
        io.err << "dfcatalog: no drawing or folder named\n";
        return finish(CATALOG_EXIT_USAGE);
    }

    // What to redo.
    std::map<std::string, json> previous =
        s.all ? std::map<std::string, json>{} : previous_entries(site);
    // These vectors run parallel to `sources` and get their full size now. Each worker then writes
    // only the slot of the drawing it took, so no lock is needed; growing them while threads run
    // would break that.
    std::vector<json> entries(sources.size());
    std::vector<std::string> ids(sources.size()), report_keys(sources.size());
    // Pointers into `report`, null for a drawing without a line. The map must stay unchanged until
    // the workers have ended.
    std::vector<const json*> report_lines(sources.size(), nullptr);
    std::vector<size_t> work;
    for (size_t i = 0; i < sources.size(); ++i) {
        // The id comes from the real path, so it stays the same from run to run and however the
        // drawing was named on the command line.
        ids[i] = digest(sources[i].real);
        auto r = report.find(sources[i].real);
        if (r != report.end()) {
            report_lines[i] = &r->second;
            report_keys[i] = digest(r->second.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        auto p = previous.find(ids[i]);
        if (p != previous.end() && still_current(p->second, sources[i], report_keys[i], s)) {
            // The value is moved out but its key stays in `previous`; the search for removed
            // drawings further down uses the keys alone.
            entries[i] = std::move(p->second);
            ++result.kept;
            if (s.verbose) io.out << sources[i].path << ": kept\n";
        } else {
            // Filled in ascending order, which the binary search after the run depends on.
            work.push_back(i);
        }
    }

    // The drawings to redo, on worker threads. Reports the readers make go into what each
    // drawing's page shows (the walks collect them), not to the terminal.
    dfr::set_report_sink([](const char*, const char*) {});
    std::atomic<size_t> next{0}, done{0};
    std::atomic<bool> out_of_memory{false};
    auto worker = [&] {
        pf_set_message_sink([](const char*, const char*) {});
        for (;;) {
            // Each worker draws a different position in `work`. The counter runs past the end once
            // per worker, which is what ends their loops.
            size_t k = next.fetch_add(1);
            if (k >= work.size()) break;
            size_t i = work[k];
            EntryPaths where{site, ids[i], s.pdf};
            try {
                entries[i] = catalog_drawing(sources[i], where, report_lines[i]);
            } catch (const std::bad_alloc&) {
                // Running short on one drawing does not stop the others; the flag makes the whole
                // run end with status 2.
                out_of_memory = true;
                entries[i] = failed_entry(ids[i], sources[i], "out of memory");
            } catch (const std::exception& ex) {
                entries[i] = failed_entry(ids[i], sources[i], ex.what());
            }
            // Set for failed drawings as well, after the entry is complete, because the
            // assignments above replace the whole entry. The next run compares it in
            // still_current.
            entries[i]["report_key"] = report_keys[i];
            done.fetch_add(1);
        }
    };
    // No more threads than drawings to redo, and at least one: with jobs unset, 8 processors and 3
    // drawings it gives 3, and with nothing to redo it gives 1.
    unsigned jobs =
        std::max(1u, std::min<unsigned>(s.jobs ? s.jobs : pf_cpu_count(),
                                        static_cast<unsigned>(std::max<size_t>(work.size(), 1))));
    const bool show_progress = io.err_is_terminal && !s.quiet && !work.empty();
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread runs worker() too: 4 jobs start 3 threads.
    for (unsigned t = 1; t < jobs; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // the calling thread carries on alone
        }
    }
    if (show_progress) {
        // While the workers run, only this thread writes to the terminal. It ends by itself once
        // `done` reaches the size of `work`, and it is joined before the last progress line so
        // that the two cannot mix.
        std::thread ticker([&] {
            while (done.load() < work.size()) {
                progress_line(io, done.load() + result.kept, sources.size(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        worker();
        for (std::thread& t : threads)
            t.join();
        ticker.join();
        progress_line(io, sources.size(), sources.size(), true);
    } else {
        worker();
        for (std::thread& t : threads)
            t.join();
    }
    result.redone = work.size();

    // What each redone drawing met, in the drawings' order.
    std::set<std::string> current_ids(ids.begin(), ids.end());
    json drawings = json::array();
    for (size_t i = 0; i < sources.size(); ++i) {
        json& e = entries[i];
        bool redone = std::binary_search(work.begin(), work.end(), i);
        // Kept drawings never count as failed here, since still_current turns away entries that
        // are not ok or hold a write error.
        if (!e.value("ok", false)) {
            ++result.failed;
            io.err << "dfcatalog: '" << sources[i].path
                   << "': " << e.value("error", std::string("cannot be read")) << "\n";
        } else if (e.contains("write_error")) {
            ++result.failed;
            io.err << "dfcatalog: " << e["write_error"].get<std::string>() << "\n";
        }
        if (redone && s.verbose) io.out << sources[i].path << ": " << e.value("status", "") << "\n";
        // Entries are added in the order of `sources`, whichever thread finished first, so the
        // catalog's order does not depend on the number of jobs.
        drawings.push_back(std::move(e));
    }

    // Pages of drawings that are gone.
    std::set<std::string> removed;
    // This runs after the workers are joined, so a ".tmp" file found here is not one of theirs
    // still being written.
    for (const fs::directory_entry& f : fs::directory_iterator(site + "/drawings", ec)) {
        const std::string name = f.path().filename().string();
        // The part before the first dot is the id, which ties all files of one drawing together.
        const std::string id = name.substr(0, name.find('.'));
        const bool leftover = name.find(".tmp") != std::string::npos;
        // Files whose names do not begin with an id are left alone, and so are a current drawing's
        // files, except temporary ones.
        if (!is_id(id) || (current_ids.count(id) && !leftover)) continue;
        std::error_code rm;
        fs::remove(f.path(), rm);
        // A drawing may have several files; the set makes it count, and be announced, once.
        if (!current_ids.count(id) && removed.insert(id).second && s.verbose)
            io.out << "removed the pages of " << id << "\n";
    }
    // Adds drawings known from the last catalog whose files had already disappeared.
    for (auto& [id, p] : previous)
        if (!current_ids.count(id)) removed.insert(id);
    result.removed = removed.size();
    result.drawings = sources.size();

    // The index, the data and the assets.
    bool site_ok = true;
    // `&=` does not short-circuit, so each asset is tried even after one fails, and `error` keeps
    // the latest failure.
    for (size_t i = 0; i < ASSET_COUNT; ++i)
        site_ok &= write_file(site + "/assets/" + ASSETS[i].name, ASSETS[i].text, error);
    json catalog = {{"schema", SCHEMA},
                    {"version", SCHEMA_VERSION},
                    {"generator", GENERATOR},
                    {"drawings", drawings}};
    // From here `&&` does stop: catalog.json is written only when all assets were, and the index
    // only after catalog.json, so `error` still tells of the failure when it is printed.
    site_ok =
        site_ok &&
        write_file(site + "/catalog.json",
                   catalog.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", error);
    site_ok = site_ok && write_file(site + "/index.html", index_page(drawings), error);
    if (!site_ok) io.err << "dfcatalog: " << error << "\n";

    if (!s.quiet)
        io.err << "dfcatalog: " << result.drawings << " drawings, " << result.redone << " read, "
               << result.kept << " unchanged, " << result.removed << " removed, " << result.failed
               << " failed; the catalog is " << site << "/index.html\n";
    if (out_of_memory) return finish(2);
    // Unusable paths reported by gather count as much as failed drawings, even when every page was
    // written.
    return finish(result.failed > 0 || !site_ok || !problems.empty() ? 1 : 0);
}

} // namespace dfc
