// catalog/gather.cpp -- the drawings a catalog shows, gathered as dfconvert gathers them: a path
// that is a folder stands for its drawings (names ending in ".drw" in any case) in name order,
// its subfolders too when recursive (links to folders are not followed); a path that is a file
// is one drawing, ".drw" added to a name without an extension; a list names drawings and
// folders one a line (a CR before the line end dropped) or NUL-separated. Each drawing once.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <set>

#include "catalog/catalog_internal.h"
#include "dfdraw/archive.h"
#include "platform/platform.h"

namespace dfc {

namespace {

struct Gatherer {
    bool recursive = false;
    std::vector<Source>* out = nullptr;
    std::vector<std::string>* problems = nullptr;
    std::set<std::string> seen;

    void add_drawing(const std::string& path) {
        Source s;
        s.path = path;
        s.real = pf_real_path(path);
        if (s.real.empty()) {
            std::error_code ec;
            s.real = std::filesystem::absolute(path, ec).lexically_normal().string();
            if (ec) s.real = path;
        }
        if (seen.insert(s.real).second) out->push_back(std::move(s));
    }

    void walk(const std::string& dir) {
        std::vector<pf_dir_entry> entries;
        int err = 0;
        if (!pf_read_dir(dir, entries, err)) {
            problems->push_back(dir + ": cannot read the folder (" + pf_error_text(err) + ")");
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const pf_dir_entry& a, const pf_dir_entry& b) { return a.name < b.name; });
        const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
        for (const pf_dir_entry& e : entries) {
            const std::string path = prefix + e.name;
            if (e.directory) {
                if (recursive) walk(path);
                continue;
            }
            if (!DF_ArchiveIsDrawingName(e.name.c_str())) continue;
            // A link is taken when it leads to a file (links to folders are never walked).
            if (e.symlink && !pf_stat(path).regular) continue;
            add_drawing(path);
        }
    }

    void add_path(const std::string& path) {
        if (path.empty()) return;
        pf_file_info info = pf_stat(path);
        if (info.directory) {
            walk(path);
            return;
        }
        std::string base =
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (!info.exists && base.find('.') == std::string::npos) {
            add_drawing(path + ".drw");
            return;
        }
        add_drawing(path);
    }
};

} // namespace

bool gather(const std::vector<std::string>& paths, const std::string* list, std::istream& in,
            bool null_separated, bool recursive, std::vector<Source>& out,
            std::vector<std::string>& problems, std::string& error) {
    Gatherer g;
    g.recursive = recursive;
    g.out = &out;
    g.problems = &problems;
    for (const std::string& p : paths)
        g.add_path(p);
    if (list == nullptr) return true;

    std::string text;
    if (*list == "-") {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        std::ifstream f(*list, std::ios::binary);
        if (!f || pf_stat(*list).directory) {
            int err = pf_stat(*list).directory ? EISDIR : errno;
            error = "cannot read the list " + *list + " (" + pf_error_text(err) + ")";
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const char sep = null_separated ? '\0' : '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        if (!null_separated && !entry.empty() && entry.back() == '\r') entry.pop_back();
        g.add_path(entry);
        start = end + 1;
    }
    return true;
}

} // namespace dfc
