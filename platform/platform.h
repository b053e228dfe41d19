// platform/platform.h -- the one place that talks to the operating system: user reports, the
// temporary directory and unique temporary files, file copy, path split and join, and the
// low-level file calls. Nothing outside platform/ calls the operating system directly.
#ifndef DF_PLATFORM_PLATFORM_H
#define DF_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dfdraw/export.h"

// The platform layer is private to the libraries: this header is never installed and a shared
// library exports none of it (each shared library holds its own hidden copy of the layer).

// ---------------------------------------------------------------------------------------------
// Reports to the user. A report is one line "TITLE: TEXT" on standard error; the program goes on
// afterwards as it would after a dismissed message box. A program replaces that for the whole
// process with DF_SetMessageHandler (dfdraw/df.h); a thread puts a sink of its own in its place
// with pf_set_message_sink (a conversion gathering its reports, a test's log), for its own
// reports only. An empty function takes the thread's sink away (the process's handler, or
// standard error, applies again). Both go through the store's handlers (DF_ShowMessage,
// DF_SetThreadMessageHandler), so that a sink set here sees the reports of every library.
using pf_message_sink = std::function<void(const char* title, const char* text)>;
void pf_message_box(const char* title, const char* text);
void pf_set_message_sink(pf_message_sink sink);
// Installs `sink` for the calling thread and returns the one it replaces (empty: none), so that
// a caller can look at the reports of one operation and put the previous sink back afterwards.
pf_message_sink pf_swap_message_sink(pf_message_sink sink);
// Shows a report through `sink`, or, when it is empty, as a report of a thread without a sink of
// its own.
void pf_message_to(const pf_message_sink& sink, const char* title, const char* text);

// The system's text for the error number `err` (strerror), safe to call from any thread.
std::string pf_error_text(int err);

// ---------------------------------------------------------------------------------------------
// Paths. Drive is always empty on this platform; directory keeps its trailing '/'; extension
// keeps its leading '.'. Joining is the inverse: pf_make_path(split(p)) == p.
struct pf_path_parts {
    std::string drive;
    std::string dir;
    std::string base;
    std::string ext;
};
pf_path_parts pf_split_path(const std::string& path);
std::string pf_make_path(const std::string& drive, const std::string& dir, const std::string& base,
                         const std::string& ext);

// The temporary directory, with its trailing '/': $TMPDIR when set and not empty, else /tmp.
// Returns false (out untouched) when the directory does not exist.
bool pf_temp_dir(std::string& out);
// The temporary directory as named ($TMPDIR when set and not empty, else /tmp), whether or
// not it exists.
std::string pf_temp_dir_name();

// Creates a new, empty, uniquely named file DIR/PREFIXxxxxxx with mode 0600 and stores its name in
// `out`. Returns false when no file could be made.
bool pf_temp_file(const std::string& dir, const char* prefix, std::string& out);
// The same, keeping the file open for reading and writing: its descriptor, -1 when none could be
// made. Write it through the descriptor, not by name: another user of a shared folder may swap
// the name meanwhile.
int pf_temp_file_fd(const std::string& dir, const char* prefix, std::string& out);

// Copies `from` over `to` (overwriting it): the bytes go to a temporary file beside `to`, which is
// then renamed over it, so `to` is never left half written. Returns true on success; on failure
// `to` is as it was and no temporary file is left.
bool pf_copy_file(const std::string& from, const std::string& to);
// The same from the open file `from_fd` (read from its start with pread; the descriptor is left
// where it is). A `to` that exists keeps its permission bits; one made anew gets `new_mode`
// when that is not negative, else those of `from_fd`. The copy is private to its owner until
// it is complete and takes the name.
bool pf_copy_fd(int from_fd, const std::string& to, int64_t new_mode = -1);
// The permission bits a file made now gets from an open with mode 0666: 0666 less the umask.
uint32_t pf_new_file_mode();

bool pf_rename(const std::string& from, const std::string& to);
// Gives `to` the permission bits of `from`. False when either cannot be examined or changed.
bool pf_copy_permissions(const std::string& from, const std::string& to);
bool pf_remove(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Replacing a file in place. A drawing on disk is replaced only by a complete, synced file
// renamed over it; these are the steps.

// What a path names. `exists` false when it cannot be examined (the other fields are then 0).
struct pf_file_info {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool symlink = false; // only from pf_lstat
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0; // permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t size = 0;
    int64_t atime_ns = 0; // access and modification times, nanoseconds since 1970
    int64_t mtime_ns = 0;
    uint64_t links = 0;   // its number of names
};
pf_file_info pf_stat(const std::string& path);  // follows symbolic links
pf_file_info pf_lstat(const std::string& path); // the link itself
pf_file_info pf_fstat_info(int fd);
// The path with every symbolic link resolved; empty when it cannot be resolved.
std::string pf_real_path(const std::string& path);
// True when both name one file (same device and inode).
bool pf_same_file(const pf_file_info& a, const pf_file_info& b);

// A new file DIR/NAMEXXXXXX (mode 0600), opened for reading and writing and locked (an advisory
// exclusive lock that lasts while the descriptor is open). -1 when none could be made.
int pf_create_locked(const std::string& dir, const std::string& name, std::string& path_out);

// Gives the pages that lie wholly inside [p, p + n) back to the system; they read as zeros
// afterwards. For memory whose bytes are no longer needed.
void pf_release_memory(void* p, size_t n);
// Zeroed memory of `size` bytes (a multiple of PF_LARGE_PAGE) straight from the system,
// aligned to PF_LARGE_PAGE and backed by large pages where the system offers them on request
// (fewer page faults when it is filled). Null when none could be had. pf_free_mapped gives it
// back.
inline constexpr size_t PF_LARGE_PAGE = size_t{2} << 20;
void* pf_alloc_large_pages(size_t size);
void pf_free_mapped(void* p, size_t size);
// Asks for the large pages that lie wholly inside [p, p + n) to be backed by large pages where
// the system offers them on request: for a large buffer about to be filled.
void pf_advise_large_pages(void* p, size_t n);
// Starts writing the bytes [offset, offset + n) of the file `fd` to its device without waiting,
// so that a later pf_fsync has less to wait for. Nothing where the system has no such call.
void pf_start_writeback(int fd, int64_t offset, int64_t n);

// The entries of the folder `dir` ("." and ".." left out), in no particular order, each with
// what it is (a symbolic link is reported as one, not followed). False with `err` set to the
// error number when the folder cannot be read.
struct pf_dir_entry {
    std::string name;
    bool directory = false;
    bool symlink = false;
};
bool pf_read_dir(const std::string& dir, std::vector<pf_dir_entry>& out, int& err);

// The same for the folder open as `dirfd` (the descriptor stays where it is and open).
bool pf_read_folder(int dirfd, std::vector<pf_dir_entry>& out, int& err);

// True when the descriptor is a terminal.
bool pf_is_terminal(int fd);

bool pf_fsync(int fd);
// Makes the entries of the folder open as `dirfd` (new names, renames) durable.
bool pf_fsync_folder(int dirfd);
bool pf_fchmod(int fd, uint32_t mode);
// Gives the file the owner and group, where this process may. PF_OWNER_DENIED when it may not
// (not the superuser, not a member of the group), which callers may accept.
enum pf_owner_result { PF_OWNER_OK, PF_OWNER_DENIED, PF_OWNER_FAILED };
pf_owner_result pf_fchown(int fd, uint32_t uid, uint32_t gid);

// What making a hard link came to: PF_LINK_EXISTS when the new name exists already,
// PF_LINK_UNSUPPORTED when no link can be made here (see pf_link_entry).
enum pf_link_result { PF_LINK_OK, PF_LINK_EXISTS, PF_LINK_UNSUPPORTED, PF_LINK_FAILED };

// ---------------------------------------------------------------------------------------------
// Working in a folder through its descriptor. A folder that others may write can have any name
// in it swapped for a symbolic link at any moment; so a run opens the folder once and works
// relative to that descriptor, opens no name twice, follows no link at the last step, and
// writes a file only through the descriptor that created it. Every call returns false (or -1)
// with errno set on failure.

// Opens the folder `path` ("" is the current folder) for the calls below. The last step of the
// path must not be a symbolic link (ELOOP otherwise); trailing slashes are ignored.
int pf_open_folder(const std::string& path);
// Opens the entry `name` of the folder `dirfd` for reading, without following a symbolic link
// (ELOOP) and without blocking on a FIFO or device.
int pf_open_entry(int dirfd, const std::string& name);
// Opens the folder entry `name` of `dirfd` as a folder, not following a link.
int pf_open_subfolder(int dirfd, const std::string& name);
// What the entry `name` of `dirfd` is, a symbolic link itself rather than what it points at.
pf_file_info pf_entry_info(int dirfd, const std::string& name);
// Makes the folder `name` in `dirfd`, mode 0700, and opens it; -1 (errno EEXIST) when the name
// is taken.
int pf_make_private_folder(int dirfd, const std::string& name);
// A new file `name` in `dirfd` (mode 0600, O_EXCL: never an existing name or link), open for
// reading and writing; -1 when it cannot be made.
int pf_create_entry(int dirfd, const std::string& name);
// An exclusive advisory lock on the open file `fd`, held until the descriptor is closed; waits
// for it with `wait`, else PF_LOCK_BUSY when another holds it.
enum pf_lock_result { PF_LOCK_OK, PF_LOCK_BUSY, PF_LOCK_FAILED };
pf_lock_result pf_lock(int fd, bool wait);
// A second name `to` in `to_dirfd` for the file open as `fd`, whose name is `from` in
// `from_dirfd`. The link is made to the open file itself where the system allows it, so that a
// name swapped meanwhile cannot be linked instead; else to the name, which the caller checks.
// Never replaces `to` (PF_LINK_EXISTS).
pf_link_result pf_link_entry(int fd, int from_dirfd, const std::string& from, int to_dirfd,
                             const std::string& to);
// renameat(2): `to` is replaced when it exists.
bool pf_rename_entry(int from_dirfd, const std::string& from, int to_dirfd, const std::string& to);
// Renames only when `to` does not exist (EEXIST otherwise).
bool pf_rename_entry_new(int from_dirfd, const std::string& from, int to_dirfd,
                         const std::string& to);
bool pf_remove_entry(int dirfd, const std::string& name);
bool pf_remove_folder_entry(int dirfd, const std::string& name); // an empty folder
// Gives `fd` the access and modification times of `like`.
bool pf_copy_times(int fd, const pf_file_info& like);
// Cuts the open file to `size` bytes.
bool pf_truncate(int fd, int64_t size);
// Reads n bytes from `offset` (pread), retrying short transfers; as pf_read.
int64_t pf_read_at(int fd, void* buf, size_t n, int64_t offset);
// The longest name a folder entry may have here (NAME_MAX).
size_t pf_name_max(int dirfd);

// ---------------------------------------------------------------------------------------------
// Low-level file calls. Descriptors are plain ints, -1 for none. Reads and writes retry short
// transfers and EINTR: a read returns fewer bytes than asked only at end of file, a write fewer
// only when the device refuses more. Both return -1 on error.
enum pf_open_flags : int {
    PF_O_READ = 1,     // read only
    PF_O_RDWR = 2,     // read and write
    PF_O_CREATE = 4,   // create when absent (owner read and write)
    PF_O_TRUNCATE = 8, // cut an existing file to length 0 (with PF_O_RDWR)
    PF_O_USUAL_MODE = 16, // with PF_O_CREATE: a file made gets 0666 less the umask, as any
                          // program's new file, instead of owner read and write
};
int pf_open(const std::string& path, int flags);
// Opens for reading without blocking on a FIFO or device (what it is must be checked with
// pf_fstat_info before reading).
int pf_open_nonblocking(const std::string& path);
int64_t pf_read(int fd, void* buf, size_t n);
int64_t pf_write(int fd, const void* buf, size_t n);
// Writes the pieces one after the other in few system calls; bytes written (fewer only when
// the device takes no more) or -1. One faultable write however many pieces.
struct pf_piece {
    const void* data;
    size_t size;
};
int64_t pf_write_pieces(int fd, const pf_piece* pieces, size_t count);
int64_t pf_seek(int fd, int64_t offset); // from the start of the file; -1 on error
int pf_close(int fd);
// Size in bytes and last modification time (seconds since 1970, UTC). False on error.
bool pf_fstat(int fd, int64_t& size, int64_t& mtime);

// ---------------------------------------------------------------------------------------------
// Fault injection, per thread: arming counts and fails only the calling thread's calls. When
// armed with n > 0, the n-th faultable call of the armed classes from now on fails as if the
// system had refused it, and every later call succeeds again. In crash mode
// that call ends the process at once instead (_exit with PF_CRASH_STATUS), as a kill would.
// Faultable calls by class: allocation of image chunks, record blocks and legacy blocks
// (pf_fault_alloc; tests may route every allocation there); pf_open and the other opens and
// creations of files; pf_read; pf_write; pf_fsync and pf_fsync_folder; renames, links, removals,
// mode and owner changes, and pf_copy_file. Disarmed (the default), nothing is ever injected.
enum pf_fault_class : unsigned {
    PF_FAULT_ALLOC = 1u,
    PF_FAULT_OPEN = 2u,
    PF_FAULT_READ = 4u,
    PF_FAULT_WRITE = 8u,
    PF_FAULT_SYNC = 16u,
    PF_FAULT_META = 32u,
    PF_FAULT_ALL = 63u,
};
inline constexpr int PF_CRASH_STATUS = 86;
void pf_fault_arm(int n, unsigned classes = PF_FAULT_ALL, bool crash = false);
void pf_fault_disarm();
bool pf_fault_fired(); // an injected fault happened since the last arm
long pf_fault_calls(); // faultable calls of the armed classes since the last arm
// The hooks the libraries call at every faultable step. They are defined only by the test
// support (platform/fault.cpp, never part of an installed library or program): declared weak
// here, they are null wherever that file is not linked, and nothing is ever injected there.
bool pf_fault_hit_hook(unsigned cls) __attribute__((weak));
int pf_fault_link_refusal_hook() __attribute__((weak));
// Counts one faultable call of `cls`; true when it must fail.
inline bool pf_fault_hit(unsigned cls) {
    return pf_fault_hit_hook != nullptr && pf_fault_hit_hook(cls);
}
// Called by allocation sites before they allocate: true means "fail this allocation".
inline bool pf_fault_alloc() { return pf_fault_hit(PF_FAULT_ALLOC); }
// While on, the file system behaves as one without hard links: pf_link_entry answers
// PF_LINK_UNSUPPORTED (for tests of what callers do there).
void pf_fault_no_hard_links(bool on);
// While `err` is not 0, every hard link this thread asks for is refused with that error number
// (EPERM, EXDEV, EMLINK, EOPNOTSUPP: the refusals a caller must answer without links). 0 ends it.
void pf_fault_refuse_links(int err);
inline int pf_fault_link_refusal() {
    return pf_fault_link_refusal_hook != nullptr ? pf_fault_link_refusal_hook() : 0;
}
// Every faultable call of every thread waits `microseconds` first (0 ends it): for tests that
// race other processes against the steps of a run.
void pf_fault_delay(long microseconds);


#endif
