// platform/platform.h -- the one place that talks to the operating system: user reports, the
// temporary directory and unique temporary files, file copy, path split and join, and the
// low-level file calls. Nothing outside platform/ calls the operating system directly.
#ifndef DF_PLATFORM_PLATFORM_H
#define DF_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// ---------------------------------------------------------------------------------------------
// Reports to the user. A report is one line "TITLE: TEXT" on standard error; the program goes on
// afterwards as it would after a dismissed message box. Tests may divert reports to a sink of
// their own; passing an empty function restores standard error.
using pf_message_sink = std::function<void(const char* title, const char* text)>;
void pf_message_box(const char* title, const char* text);
void pf_set_message_sink(pf_message_sink sink);

// ---------------------------------------------------------------------------------------------
// Ending the process at once with `status` (standard streams flushed).
[[noreturn]] void pf_exit(int status);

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

// Creates a new, empty, uniquely named file DIR/PREFIXxxxxxx with mode 0600 and stores its name in
// `out`. Returns false when no file could be made.
bool pf_temp_file(const std::string& dir, const char* prefix, std::string& out);

// Copies `from` over `to` (overwriting it): the bytes go to a temporary file beside `to`, which is
// then renamed over it, so `to` is never left half written. Returns true on success; on failure
// `to` is as it was and no temporary file is left.
bool pf_copy_file(const std::string& from, const std::string& to);

bool pf_rename(const std::string& from, const std::string& to);
// Gives `to` the permission bits of `from`. False when either cannot be examined or changed.
bool pf_copy_permissions(const std::string& from, const std::string& to);
bool pf_remove(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Low-level file calls. Descriptors are plain ints, -1 for none. Reads and writes retry short
// transfers and EINTR: a read returns fewer bytes than asked only at end of file, a write fewer
// only when the device refuses more. Both return -1 on error.
enum pf_open_flags : int {
    PF_O_READ = 1,     // read only
    PF_O_RDWR = 2,     // read and write
    PF_O_CREATE = 4,   // create when absent (owner read and write)
    PF_O_TRUNCATE = 8, // cut an existing file to length 0 (with PF_O_RDWR)
};
int pf_open(const std::string& path, int flags);
int64_t pf_read(int fd, void* buf, size_t n);
int64_t pf_write(int fd, const void* buf, size_t n);
int64_t pf_seek(int fd, int64_t offset); // from the start of the file; -1 on error
int pf_close(int fd);
// Size in bytes and last modification time (seconds since 1970, UTC). False on error.
bool pf_fstat(int fd, int64_t& size, int64_t& mtime);

// ---------------------------------------------------------------------------------------------
// Fault injection. When armed with n > 0, the n-th faultable call from now on fails as if the
// system had refused it, and every later call succeeds again. Faultable calls: allocation of image
// chunks, record blocks and legacy blocks (pf_fault_alloc), pf_open, pf_read, pf_write,
// pf_rename, pf_copy_file. Disarmed (the default), nothing is ever injected.
void pf_fault_arm(int n);
void pf_fault_disarm();
bool pf_fault_fired(); // an injected fault happened since the last arm
long pf_fault_calls(); // faultable calls made since the last arm (armed or not)
// Called by allocation sites before they allocate: true means "fail this allocation".
bool pf_fault_alloc();

#endif
