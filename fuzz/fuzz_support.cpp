// fuzz/fuzz_support.cpp -- see fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dfdraw/df.h"
#include "platform/platform.h"

namespace dffuzz {

// Ends the process with abort() when the property fails, which libFuzzer reports as a crash and
// keeps the input for.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", what);
    std::abort();
}

void require(bool ok, const std::string& what) { require(ok, what.c_str()); }

void quiet() {
    DF_SetMessageHandler([](const char*, const char*, void*) {}, nullptr);
    pf_set_message_sink([](const char*, const char*) {});
}

MemFile::MemFile() {
    // Opening the /proc/self/fd path reaches this same memory through a new file description, so
    // the path works only while fd_ stays open.
    fd_ = memfd_create("dffuzz", MFD_CLOEXEC);
    require(fd_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() {
    if (fd_ >= 0) close(fd_);
}

void MemFile::set(const uint8_t* data, size_t size) {
    // Emptying the file first matters when inputs shrink: after 10 bytes, a 4-byte input would
    // otherwise keep 6 old ones at its end.
    require(ftruncate(fd_, 0) == 0, "ftruncate of the input");
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        require(n > 0, "write of the input");
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> MemFile::bytes() const {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    // pread takes its own offset, so the descriptor's file position neither matters nor moves.
    for (off_t at = 0;;) {
        ssize_t n = pread(fd_, buf, sizeof buf, at);
        require(n >= 0, "read of a file in memory");
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
        at += n;
    }
}

ScratchDir::ScratchDir() {
    // In memory where the system offers it: a conversion syncs what it writes, which on a disk
    // takes longer than the rest of the run.
    std::string pattern = "/dev/shm/dffuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::string tmp;
        if (!pf_temp_dir(tmp)) tmp = "/tmp/";
        // No separator is added here, so the folder name has to end in a slash, as the fallback
        // does.
        pattern = tmp + "dffuzz.XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH visits contents before their folder, since remove() fails on a folder that still
    // holds entries; FTW_PHYS removes a link itself instead of following it.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    require(f != nullptr, "cannot make " + path);
    require(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write " + path);
    // Buffered bytes may reach the file only at fclose, so a full disk can first show here.
    require(std::fclose(f) == 0, "cannot write " + path);
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    // fread returns 0 at the end and on an error alike; on an error the result is false and out
    // keeps what was read before it.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

} // namespace dffuzz
