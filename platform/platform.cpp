// platform/platform.cpp -- POSIX implementation of the platform layer: reports on standard
// error, temporary files through mkstemp, copy-then-rename, path split and join, and the
// low-level file calls with retries for short transfers and EINTR.
#include "platform/platform.h"

#include "dfdraw/df.h" // the message handlers every library of a process shares

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace {

// openat(2), retried when a signal interrupts it.
int open_at(int dirfd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Moves n bytes through `op` (read or write), retrying short transfers and EINTR. Fewer bytes
// than asked only at end of file (or when the device takes no more); -1 when nothing moved.
template <typename Buffer, typename Op>
int64_t transfer(int fd, Buffer* p, size_t n, Op op) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = op(fd, p + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

} // namespace

namespace {
// This library's side of the calling thread's message handler. The handler itself lives with
// the store (DF_SetThreadMessageHandler, dfdraw/df.h), so that every library of a process, each
// with its own copy of this layer when they are shared libraries, reports to the same one; a
// sink set here is installed there as `forward` with the sink's address as its context.
thread_local pf_message_sink t_sink;

void forward(const char* title, const char* text, void* context) {
    (*static_cast<const pf_message_sink*>(context))(title, text);
}
} // namespace

void pf_message_to(const pf_message_sink& s, const char* title, const char* text) {
    if (s) {
        s(title, text);
        return;
    }
    // As a report of a thread without a handler of its own: the thread's handler stands aside
    // for this one report.
    DF_MessageHandler handler = nullptr;
    void* context = nullptr;
    DF_SetThreadMessageHandler(nullptr, nullptr, &handler, &context);
    DF_ShowMessage(title, text);
    DF_SetThreadMessageHandler(handler, context, nullptr, nullptr);
}

void pf_message_box(const char* title, const char* text) { DF_ShowMessage(title, text); }

void pf_set_message_sink(pf_message_sink s) {
    t_sink = std::move(s);
    if (t_sink)
        DF_SetThreadMessageHandler(forward, &t_sink, nullptr, nullptr);
    else
        DF_SetThreadMessageHandler(nullptr, nullptr, nullptr, nullptr);
}

pf_message_sink pf_swap_message_sink(pf_message_sink s) {
    DF_MessageHandler handler = nullptr;
    void* context = nullptr;
    DF_SetThreadMessageHandler(nullptr, nullptr, &handler, &context);
    pf_message_sink old;
    if (handler == forward && context == &t_sink)
        old = std::move(t_sink); // this library's own
    else if (handler != nullptr)  // the program's, or another library's
        old = [handler, context](const char* title, const char* text) {
            handler(title, text, context);
        };
    pf_set_message_sink(std::move(s));
    return old;
}

std::string pf_error_text(int err) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling the buffer; the POSIX one
    // returns 0 and fills it. Both are thread-safe.
    auto text = [&buf](auto r) -> const char* {
        if constexpr (std::is_same_v<decltype(r), int>) return r == 0 ? buf : "Unknown error";
        else return r;
    };
    return text(::strerror_r(err, buf, sizeof buf));
}

// ---------------------------------------------------------------------------------------------
// Paths

pf_path_parts pf_split_path(const std::string& path) {
    pf_path_parts p;
    size_t slash = path.find_last_of('/');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    p.dir = path.substr(0, name_start);
    std::string name = path.substr(name_start);
    // The extension is the last dot and what follows; a name that only starts with a dot
    // (".drw", ".profile") is all extension, as the system's own splitter has it.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        p.base = name;
    } else {
        p.base = name.substr(0, dot);
        p.ext = name.substr(dot);
    }
    return p;
}

std::string pf_make_path(const std::string& drive, const std::string& dir, const std::string& base,
                         const std::string& ext) {
    std::string out = drive;
    out += dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += base;
    if (!ext.empty() && ext.front() != '.') out += '.';
    out += ext;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Temporary files

std::string pf_temp_dir_name() {
    const char* env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

bool pf_temp_dir(std::string& out) {
    std::string dir = pf_temp_dir_name();
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (dir.back() != '/') dir += '/';
    out = dir;
    return true;
}

namespace {

// The mkstemp template DIR/NAMEXXXXXX. It is complete before the file exists, so that nothing
// can fail between making the file and handing out its name.
std::string temp_template(const std::string& dir, const std::string& name) {
    std::string templ = dir;
    if (!templ.empty() && templ.back() != '/') templ += '/';
    templ += name;
    templ += "XXXXXX";
    return templ;
}

// fsync(2), retried when a signal interrupts it; 0 or -1 with errno set.
int fsync_retrying(int fd) {
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

bool pf_temp_file(const std::string& dir, const char* prefix, std::string& out) {
    int fd = pf_temp_file_fd(dir, prefix, out);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int pf_temp_file_fd(const std::string& dir, const char* prefix, std::string& out) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    std::string templ = temp_template(dir, prefix);
    int fd = ::mkostemp(templ.data(), O_CLOEXEC); // mode 0600, O_EXCL: a new file, never a link
    if (fd < 0) return -1;
    out.swap(templ);
    return fd;
}

bool pf_rename(const std::string& from, const std::string& to) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    // rename(2) replaces an existing target; the system's rename refuses to, and callers rely
    // on that (an existing ".dro" must not be overwritten), so refuse it here too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        // link() fails across file systems or where hard links are unsupported; fall back to a
        // plain rename when the target surely does not exist.
        if (errno == EEXIST) return false;
        struct stat st;
        if (::lstat(to.c_str(), &st) == 0) return false;
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool pf_remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// ---------------------------------------------------------------------------------------------
// Replacing a file in place

namespace {

pf_file_info info_of(const struct stat& st) {
    pf_file_info i;
    i.exists = true;
    i.regular = S_ISREG(st.st_mode);
    i.directory = S_ISDIR(st.st_mode);
    i.symlink = S_ISLNK(st.st_mode);
    i.device = static_cast<uint64_t>(st.st_dev);
    i.inode = static_cast<uint64_t>(st.st_ino);
    i.mode = static_cast<uint32_t>(st.st_mode & 07777);
    i.uid = static_cast<uint32_t>(st.st_uid);
    i.gid = static_cast<uint32_t>(st.st_gid);
    i.size = static_cast<int64_t>(st.st_size);
    i.atime_ns = static_cast<int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    i.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    i.links = static_cast<uint64_t>(st.st_nlink);
    return i;
}

} // namespace

pf_file_info pf_stat(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? info_of(st) : pf_file_info{};
}

pf_file_info pf_lstat(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? info_of(st) : pf_file_info{};
}

pf_file_info pf_fstat_info(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? info_of(st) : pf_file_info{};
}

std::string pf_real_path(const std::string& path) {
    // Freed however this ends, running out of memory for the copy included.
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), std::free);
    if (!resolved) return {};
    return std::string(resolved.get());
}

bool pf_same_file(const pf_file_info& a, const pf_file_info& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

int pf_create_locked(const std::string& dir, const std::string& name, std::string& path_out) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    std::string templ = temp_template(dir.empty() ? "./" : dir, name);
    int fd = ::mkostemp(templ.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return -1;
    // Nobody else knows the name yet, so the lock is free; it tells later runs that this file
    // is in use for as long as the descriptor stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        ::unlink(templ.c_str());
        return -1;
    }
    path_out.swap(templ);
    return fd;
}

void pf_release_memory(void* p, size_t n) {
    long page = ::sysconf(_SC_PAGESIZE);
    if (p == nullptr || page <= 0) return;
    uintptr_t size = static_cast<uintptr_t>(page);
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + size - 1) / size * size;
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) / size * size;
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void* pf_alloc_large_pages(size_t size) {
    if (size == 0 || size % PF_LARGE_PAGE != 0) return nullptr;
    // Aligned: one large page more is mapped, and what lies outside the aligned part is
    // unmapped again.
    size_t span = size + PF_LARGE_PAGE;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + PF_LARGE_PAGE - 1) / PF_LARGE_PAGE * PF_LARGE_PAGE;
    if (aligned > start) ::munmap(raw, aligned - start);
    uintptr_t end = start + span;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    pf_advise_large_pages(reinterpret_cast<void*>(aligned), size);
    return reinterpret_cast<void*>(aligned);
}

void pf_free_mapped(void* p, size_t size) {
    if (p != nullptr && size != 0) ::munmap(p, size);
}

void pf_advise_large_pages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = (at + PF_LARGE_PAGE - 1) / PF_LARGE_PAGE * PF_LARGE_PAGE;
    uintptr_t end = (at + n) / PF_LARGE_PAGE * PF_LARGE_PAGE;
    if (p != nullptr && end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

void pf_start_writeback(int fd, int64_t offset, int64_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd >= 0 && offset >= 0 && n > 0)
        ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n),
                          SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)n;
#endif
}

namespace {

// Lists the open folder `h` into `out`; `at` is a descriptor of the folder for entries whose
// kind the listing does not give.
bool list_folder(DIR* h, int at, std::vector<pf_dir_entry>& out, int& err) {
    // Closed however the listing ends, running out of memory for an entry included.
    struct Closer {
        DIR* h;
        ~Closer() { ::closedir(h); }
    } closer{h};
    errno = 0;
    while (struct dirent* e = ::readdir(h)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        pf_dir_entry entry;
        entry.name = e->d_name;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not say what an entry is; the entry itself is asked.
            struct stat st;
            if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        entry.directory = type == DT_DIR;
        entry.symlink = type == DT_LNK;
        out.push_back(std::move(entry));
        errno = 0;
    }
    err = errno;
    return err == 0;
}

} // namespace

bool pf_read_dir(const std::string& dir, std::vector<pf_dir_entry>& out, int& err) {
    out.clear();
    std::string d = dir.empty() ? "./" : dir;
    if (d.back() != '/') d += '/';
    DIR* h = ::opendir(d.c_str());
    if (h == nullptr) {
        err = errno;
        return false;
    }
    return list_folder(h, ::dirfd(h), out, err);
}

bool pf_read_folder(int dirfd, std::vector<pf_dir_entry>& out, int& err) {
    out.clear();
    // The listing takes a descriptor of its own, from the start of the folder.
    int fd = open_at(dirfd, ".", O_RDONLY | O_DIRECTORY);
    DIR* h = fd < 0 ? nullptr : ::fdopendir(fd);
    if (h == nullptr) {
        err = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    return list_folder(h, fd, out, err);
}

bool pf_is_terminal(int fd) { return ::isatty(fd) == 1; }

bool pf_fsync(int fd) {
    if (pf_fault_hit(PF_FAULT_SYNC)) return false;
    return fsync_retrying(fd) == 0;
}

bool pf_fchmod(int fd, uint32_t mode) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
}

pf_owner_result pf_fchown(int fd, uint32_t uid, uint32_t gid) {
    if (pf_fault_hit(PF_FAULT_META)) return PF_OWNER_FAILED;
    if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0) return PF_OWNER_OK;
    return errno == EPERM ? PF_OWNER_DENIED : PF_OWNER_FAILED;
}

bool pf_copy_permissions(const std::string& from, const std::string& to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool pf_copy_file(const std::string& from, const std::string& to) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    bool ok = pf_copy_fd(in, to);
    ::close(in);
    return ok;
}

uint32_t pf_new_file_mode() {
    // Linux tells the umask in the process's status without changing it; elsewhere it is read
    // by setting it and putting it back at once.
    uint32_t mask = 0;
    bool known = false;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned value = 0;
        while (!known && std::fgets(line, sizeof line, f) != nullptr)
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(f);
        mask = value;
    }
    if (!known) {
        mode_t old = ::umask(077);
        ::umask(old);
        mask = static_cast<uint32_t>(old);
    }
    return 0666u & ~mask;
}

bool pf_copy_fd(int in, const std::string& to, int64_t new_mode) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    pf_path_parts parts = pf_split_path(to);
    std::string tmp;
    // The copy is written through the descriptor that made it, never through its name.
    int out = pf_temp_file_fd(parts.dir.empty() ? "./" : parts.dir, ".cpy", tmp);
    if (out < 0) return false;
    bool ok = true;
    std::vector<char> buf(1 << 16);
    for (int64_t at = 0; ok;) {
        int64_t n = pf_read_at(in, buf.data(), buf.size(), at);
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (pf_write(out, buf.data(), static_cast<size_t>(n)) != n) ok = false;
        at += n;
    }
    // Keep the permissions of a target that exists, else give those asked for, else those of
    // the source. Only the complete copy gets them, just before it takes the name.
    struct stat st;
    if (ok && ::stat(to.c_str(), &st) == 0) ::fchmod(out, st.st_mode & 07777);
    else if (ok && new_mode >= 0) ::fchmod(out, static_cast<mode_t>(new_mode & 07777));
    else if (ok && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 07777);
    if (ok && fsync_retrying(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Working in a folder through its descriptor


int pf_open_folder(const std::string& path) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    std::string p = path.empty() ? "." : path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return open_at(AT_FDCWD, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

int pf_open_entry(int dirfd, const std::string& name) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    return open_at(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

int pf_open_subfolder(int dirfd, const std::string& name) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    return open_at(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

pf_file_info pf_entry_info(int dirfd, const std::string& name) {
    struct stat st;
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? info_of(st)
                                                                         : pf_file_info{};
}

int pf_make_private_folder(int dirfd, const std::string& name) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    if (::mkdirat(dirfd, name.c_str(), 0700) != 0) return -1;
    int fd = open_at(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // What was opened must be the folder just made: owned by this process, reachable by no one
    // else. Another name in its place (swapped in between) is refused.
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
                    (st.st_mode & 077) != 0)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

int pf_create_entry(int dirfd, const std::string& name) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    return open_at(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

pf_lock_result pf_lock(int fd, bool wait) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r == 0) return PF_LOCK_OK;
    return errno == EWOULDBLOCK ? PF_LOCK_BUSY : PF_LOCK_FAILED;
}

namespace {

pf_link_result link_result(int err) {
    switch (err) {
    case EEXIST: return PF_LINK_EXISTS;
    case EPERM:      // not the owner under protected hard links; file systems without links
    case EOPNOTSUPP: // FAT, some network shares
    case EMLINK:     // the file has as many names as it may
    case EXDEV: return PF_LINK_UNSUPPORTED;
    default: return PF_LINK_FAILED;
    }
}

} // namespace

pf_link_result pf_link_entry(int fd, int from_dirfd, const std::string& from, int to_dirfd,
                             const std::string& to) {
    if (pf_fault_hit(PF_FAULT_META)) return PF_LINK_FAILED;
    if (int refused = pf_fault_link_refusal(); refused != 0) {
        errno = refused;
        return link_result(refused);
    }
    // The open file itself: by its descriptor where the process may (AT_EMPTY_PATH), else
    // through its entry in /proc, which names the open file whatever its names are now.
    if (::linkat(fd, "", to_dirfd, to.c_str(), AT_EMPTY_PATH) == 0) return PF_LINK_OK;
    if (errno == EEXIST) return PF_LINK_EXISTS;
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), to_dirfd, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return PF_LINK_OK;
    if (errno != ENOENT) return link_result(errno);
    // No /proc: the name, which the caller compares with the open file afterwards.
    if (::linkat(from_dirfd, from.c_str(), to_dirfd, to.c_str(), 0) == 0) return PF_LINK_OK;
    return link_result(errno);
}

bool pf_rename_entry(int from_dirfd, const std::string& from, int to_dirfd,
                     const std::string& to) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    return ::renameat(from_dirfd, from.c_str(), to_dirfd, to.c_str()) == 0;
}

bool pf_rename_entry_new(int from_dirfd, const std::string& from, int to_dirfd,
                         const std::string& to) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(from_dirfd, from.c_str(), to_dirfd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // Without an atomic refusal: a new name and the old one removed, or, where there are no
    // links either, a rename after a look that nothing is there.
    if (::linkat(from_dirfd, from.c_str(), to_dirfd, to.c_str(), 0) == 0) {
        ::unlinkat(from_dirfd, from.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    struct stat st;
    if (::fstatat(to_dirfd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from_dirfd, from.c_str(), to_dirfd, to.c_str()) == 0;
}

bool pf_remove_entry(int dirfd, const std::string& name) {
    return ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

bool pf_remove_folder_entry(int dirfd, const std::string& name) {
    return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool pf_copy_times(int fd, const pf_file_info& like) {
    if (pf_fault_hit(PF_FAULT_META)) return false;
    struct timespec t[2];
    t[0].tv_sec = static_cast<time_t>(like.atime_ns / 1000000000);
    t[0].tv_nsec = static_cast<long>(like.atime_ns % 1000000000);
    t[1].tv_sec = static_cast<time_t>(like.mtime_ns / 1000000000);
    t[1].tv_nsec = static_cast<long>(like.mtime_ns % 1000000000);
    return ::futimens(fd, t) == 0;
}

bool pf_truncate(int fd, int64_t size) {
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

int64_t pf_read_at(int fd, void* buf, size_t n, int64_t offset) {
    if (pf_fault_hit(PF_FAULT_READ)) return -1;
    // Each piece is read at the offset it belongs at; the descriptor's own offset stays.
    char* start = static_cast<char*>(buf);
    return transfer(fd, start, n, [start, offset](int d, char* p, size_t left) {
        return ::pread(d, p, left, static_cast<off_t>(offset + (p - start)));
    });
}

size_t pf_name_max(int dirfd) {
    long n = ::fpathconf(dirfd, _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : 255;
}

bool pf_fsync_folder(int dirfd) {
    if (pf_fault_hit(PF_FAULT_SYNC)) return false;
    // Some file systems cannot sync a directory; the entries are as durable as they can be.
    return fsync_retrying(dirfd) == 0 || errno == EINVAL || errno == EROFS;
}

// ---------------------------------------------------------------------------------------------
// Low-level file calls

int pf_open(const std::string& path, int flags) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    int oflags = O_CLOEXEC;
    oflags |= (flags & PF_O_RDWR) ? O_RDWR : O_RDONLY;
    if (flags & PF_O_CREATE) oflags |= O_CREAT;
    if (flags & PF_O_TRUNCATE) oflags |= O_TRUNC;
    int fd;
    do {
        fd = ::open(path.c_str(), oflags, (flags & PF_O_USUAL_MODE) ? 0666 : 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int pf_open_nonblocking(const std::string& path) {
    if (pf_fault_hit(PF_FAULT_OPEN)) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

} // namespace

int64_t pf_read(int fd, void* buf, size_t n) {
    if (pf_fault_hit(PF_FAULT_READ)) return -1;
    return transfer(fd, static_cast<char*>(buf), n, ::read);
}

int64_t pf_write(int fd, const void* buf, size_t n) {
    if (pf_fault_hit(PF_FAULT_WRITE)) return -1;
    return transfer(fd, static_cast<const char*>(buf), n, ::write);
}

int64_t pf_write_pieces(int fd, const pf_piece* pieces, size_t count) {
    if (pf_fault_hit(PF_FAULT_WRITE)) return -1;
    // The pieces go in groups the system takes in one call; a short transfer goes on from the
    // byte where it stopped.
    constexpr size_t GROUP = 64;
    size_t done = 0, i = 0, skip = 0; // piece i, of which `skip` bytes are written
    while (i < count) {
        struct iovec v[GROUP];
        int n = 0;
        for (size_t k = i; k < count && n < static_cast<int>(GROUP); ++k) {
            size_t off = k == i ? skip : 0;
            v[n].iov_base = const_cast<char*>(static_cast<const char*>(pieces[k].data) + off);
            v[n].iov_len = pieces[k].size - off;
            ++n;
        }
        ssize_t r = ::writev(fd, v, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
        size_t left = static_cast<size_t>(r);
        while (i < count && left >= pieces[i].size - skip) {
            left -= pieces[i].size - skip;
            skip = 0;
            ++i;
        }
        skip += left;
    }
    return static_cast<int64_t>(done);
}

int64_t pf_seek(int fd, int64_t offset) {
    off_t r = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int pf_close(int fd) { return fd < 0 ? 0 : ::close(fd); }

bool pf_fstat(int fd, int64_t& size, int64_t& mtime) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}
