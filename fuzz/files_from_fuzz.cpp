// fuzz/files_from_fuzz.cpp -- libFuzzer target: the list of an archive run (dfconvert
// --files-from), as lines and as NUL-separated entries, gathered in a dry run inside a small
// folder of drawings, folders and a link.
//
// Inputs with an entry that leaves the folder (an absolute path or a ".." step) are refused, so
// that a run reads nothing else. What must hold for the rest:
// - the drawings gathered are exactly those of the entries, in order: an entry taken whole (a
//   line without its line end and a CR before it, or the bytes between NULs; empty entries
//   skipped), a folder standing for its drawings in name order, ".drw" added to a name without
//   an extension;
// - the outcomes come in that order, each once, and none converts (a dry run of drawings that
//   are no drawings, or of names that do not exist).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dfdraw/archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

namespace {

// The entries of the list as the archive run documents them.
std::vector<std::string> entries_of(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) end = text.size();
        std::string e = text.substr(at, end - at);
        if (separator == '\n' && !e.empty() && e.back() == '\r') e.pop_back();
        if (!e.empty()) out.push_back(e);
        at = end + 1;
    }
    return out;
}

bool leaves_folder(const std::string& entry) {
    if (entry[0] == '/' || entry[0] == '~') return true;
    size_t at = 0;
    while (at <= entry.size()) {
        size_t end = entry.find('/', at);
        if (end == std::string::npos) end = entry.size();
        if (entry.compare(at, end - at, "..") == 0 && end - at == 2) return true;
        at = end + 1;
    }
    return false;
}

bool is_drawing_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".drw";
}

// What the run should gather for `entry`, relative to the working folder.
void expect(const std::string& entry, std::vector<std::string>& out) {
    if (entry.find('\0') != std::string::npos) { // a line holding a NUL byte fails as it is
        std::string shown;
        for (char c : entry) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        out.push_back(shown);
        return;
    }
    struct stat st;
    if (stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(entry.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::string path = entry.back() == '/' ? entry + name : entry + "/" + name;
                struct stat est;
                if (stat(path.c_str(), &est) == 0 && S_ISDIR(est.st_mode)) continue;
                if (is_drawing_name(name)) names.push_back(path);
            }
            closedir(dir);
        } else {
            names.push_back(entry); // a folder that cannot be read: one failed outcome
        }
        std::sort(names.begin(), names.end());
        out.insert(out.end(), names.begin(), names.end());
        return;
    }
    out.push_back(pf_split_path(entry).ext.empty() ? entry + ".drw" : entry);
}

struct Stream {
    const std::string* text;
    size_t at;
};

ptrdiff_t read_list(void* context, char* buffer, size_t size) {
    Stream* s = static_cast<Stream*>(context);
    size_t n = std::min(size, s->text->size() - s->at);
    std::memcpy(buffer, s->text->data() + s->at, n);
    s->at += n;
    return static_cast<ptrdiff_t>(n);
}

struct Seen {
    std::vector<std::string> paths;
    std::vector<size_t> indexes;
};

int on_outcome(void* context, const DF_ArchiveOutcome* o) {
    Seen* seen = static_cast<Seen*>(context);
    seen->paths.emplace_back(DF_ArchiveOutcomePath(o));
    seen->indexes.push_back(DF_ArchiveOutcomeIndex(o));
    DF_ArchiveStatus status = DF_ArchiveOutcomeStatus(o);
    dffuzz::require(status == DF_ARCHIVE_FAILED || status == DF_ARCHIVE_SKIPPED_LINK,
                    std::string("a dry run of no drawing came out ") + DF_ArchiveStatusName(status) +
                        " for " + DF_ArchiveOutcomePath(o));
    return 0;
}

// The folder the lists are read in (`root`/work): drawings that are none, one without an
// extension, a folder of them with other files, an empty folder, a link to a drawing outside.
// Each input has one of its own, so that nothing stays when a run ends.
void make_sandbox(const dffuzz::ScratchDir& root) {
    const std::string w = root.file("work"), outside = root.file("outside");
    mkdir(w.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
    mkdir((w + "/sub").c_str(), 0700);
    mkdir((w + "/empty").c_str(), 0700);
    const uint8_t junk[] = {'D', 'F', ' ', 'V'};
    for (const char* name :
         {"a.drw", "b", "b.drw", "c.DRW", "sub/d.drw", "sub/e.drw", "sub/notes.txt"})
        dffuzz::write_file(w + "/" + name, junk, sizeof junk);
    dffuzz::write_file(outside + "/f.drw", junk, sizeof junk);
    dffuzz::require(symlink((outside + "/f.drw").c_str(), (w + "/link.drw").c_str()) == 0,
                    "symlink");
}

void gather(const std::string& text, bool nul) {
    std::vector<std::string> wanted;
    for (const std::string& e : entries_of(text, nul ? '\0' : '\n')) expect(e, wanted);
    Stream stream{&text, 0};
    DF_ArchiveOptions options{};
    options.list = "-";
    options.list_read = read_list;
    options.list_context = &stream;
    options.null_separated = nul;
    options.jobs = 1;
    options.dry_run = 1;
    options.no_wait = 1;
    Seen seen;
    DF_ArchiveCallbacks callbacks{};
    callbacks.context = &seen;
    callbacks.outcome = on_outcome;
    DF_ArchiveResult result{};
    DF_ArchiveConvert(&options, &callbacks, &result);
    if (wanted.empty()) {
        dffuzz::require(seen.paths.empty(), "an empty list gathered drawings");
    } else {
        dffuzz::require(result.end == DF_ARCHIVE_END_FINISHED, "the run did not finish");
        dffuzz::require(result.drawings == wanted.size(),
                        "gathered " + std::to_string(result.drawings) + " drawings of " +
                            std::to_string(wanted.size()));
        for (size_t i = 0; i < wanted.size(); ++i)
            dffuzz::require(seen.paths[i] == wanted[i], "drawing " + std::to_string(i) +
                                                            " gathered is " + seen.paths[i] +
                                                            ", not " + wanted[i]);
        for (size_t i = 0; i < seen.indexes.size(); ++i)
            dffuzz::require(seen.indexes[i] == i, "outcomes out of order");
    }
    DF_ArchiveResultFree(&result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    static bool once = (dffuzz::quiet(), true);
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (char separator : {'\n', '\0'})
        for (const std::string& e : entries_of(text, separator))
            if (leaves_folder(e)) return -1;
    dffuzz::ScratchDir root;
    make_sandbox(root);
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dffuzz::require(here >= 0 && chdir(root.file("work").c_str()) == 0, "cannot enter the folder");
    gather(text, false);
    gather(text, true);
    dffuzz::require(fchdir(here) == 0, "cannot leave the folder");
    close(here);
    return 0;
}
