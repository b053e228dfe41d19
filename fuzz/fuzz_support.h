// fuzz/fuzz_support.h -- what the fuzz targets share: a file in memory that the readers open by
// name, a scratch folder removed after each input, the assertion that stops a run, and quiet
// reports.
#ifndef DF_FUZZ_FUZZ_SUPPORT_H
#define DF_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dffuzz {

// The largest input a target reads: bigger ones only slow a run down.
inline constexpr size_t kMaxInput = size_t{1} << 20;

// Stops the run (abort, which libFuzzer and the replay driver report as a failure) with `what`
// when `ok` is false: a property every input must keep did not hold.
void require(bool ok, const char* what);
void require(bool ok, const std::string& what);

// Silences the reports of the libraries (damaged inputs report on every run).
void quiet();

// A file that lives in memory only (memfd), named "/proc/self/fd/N" for the readers, which open
// files by name. Nothing is left on disk whatever ends the process.
class MemFile {
  public:
    MemFile();
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    // Replaces the contents with `size` bytes.
    void set(const uint8_t* data, size_t size);
    std::vector<uint8_t> bytes() const;
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// A fresh folder in /dev/shm (else under the temporary directory), removed with everything in
// it at the end of the scope.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string& path, const uint8_t* data, size_t size);
// The whole file; false when it cannot be read.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

} // namespace dffuzz

#endif
