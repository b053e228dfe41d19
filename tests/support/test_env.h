// tests/support/test_env.h -- the surroundings of a test: a fresh temporary directory (with
// TMPDIR pointing into it), a log of the reports the program shows, and whole-file helpers.
#ifndef DF_TESTS_SUPPORT_TEST_ENV_H
#define DF_TESTS_SUPPORT_TEST_ENV_H

#include <cstdint>
#include <string>
#include <vector>

namespace dft {

// A fresh directory under the system's temporary directory, removed with everything in it at
// the end of the scope. While it lives, TMPDIR names it (the previous value comes back after).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

// The surroundings of a conversion: drawings in work/ and TMPDIR pointing at temp/, both fresh
// in a TempDir of their own.
class RunFolders : public TempDir {
  public:
    RunFolders();
    std::string work() const { return file("work"); }
    std::string temp() const { return file("temp"); }
    std::string in_work(const std::string& name) const { return work() + "/" + name; }
    // Names of the entries of `dir`, sorted.
    static std::vector<std::string> entries_of(const std::string& dir);
};

// Collects every report ("TITLE: TEXT") shown while it lives, instead of printing them.
class MessageLog {
  public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

  private:
    std::vector<std::string> lines_;
};

// Runs `program` with `args` (TMPDIR and the rest of the environment as now), in the working
// directory `cwd`, and collects its exit status and what it wrote. `input`, when given, is its
// standard input; else it has this process's.
struct ProgramResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string* input = nullptr);

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);
bool file_exists(const std::string& path);

} // namespace dft

#endif
