// tests/support/test_env.cpp -- temporary directories, report capture and file helpers.
#include "tests/support/test_env.h"

#include "tests/support/alloc_faults.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace dft {

// Gives tests a private directory, captured messages, whole-file reads and writes, and a way to
// run a program and collect its output. A TempDir points TMPDIR at itself until it is destroyed,
// so one made while another lives lies inside it, and the two must end in reverse order. Programs
// started meanwhile inherit that TMPDIR.
TempDir::TempDir() {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    // An empty TMPDIR gives /tmp here, but it still counts as set, so the destructor restores it
    // as empty.
    std::string base = old && *old ? old : "/tmp";
    std::string templ = base + "/dftest-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    ::setenv("TMPDIR", path_.c_str(), 1);
}

TempDir::~TempDir() {
    if (had_tmpdir_) ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    // A directory without write or search permission could not be emptied. The walk restores the
    // owner's rights on an entry before the iterator steps into it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(path_, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunFolders::RunFolders() {
    ::mkdir(work().c_str(), 0700);
    ::mkdir(temp().c_str(), 0700);
    ::setenv("TMPDIR", temp().c_str(), 1);
}

std::vector<std::string> RunFolders::entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

MessageLog::MessageLog() {
    pf_set_message_sink([this](const char* title, const char* text) {
        AllocFaultPause pause; // the log itself never fails
        lines_.push_back(std::string(title) + ": " + text);
    });
}

// The sink holds this object's address, so it must be cleared before the object goes.
MessageLog::~MessageLog() { pf_set_message_sink({}); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in error, so this test covers the open as well as the write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Forks, redirects the three standard streams and waits for the exit. A relative program path is
// looked up from cwd, because execv runs after the chdir, while the stream files are opened before
// it and resolve from the caller's directory.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string* input) {
    // Output goes to two files beside the working directory, read back after the exit; the
    // input comes from a third.
    std::string out_path = cwd + "/../.run-out-" + std::to_string(::getpid());
    std::string err_path = cwd + "/../.run-err-" + std::to_string(::getpid());
    std::string in_path = cwd + "/../.run-in-" + std::to_string(::getpid());
    if (input) write_bytes(in_path, std::vector<uint8_t>(input->begin(), input->end()));
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Without input the child keeps the caller's standard input, as descriptor 0 is duplicated
        // onto itself.
        int in = input ? ::open(in_path.c_str(), O_RDONLY) : 0;
        // _exit leaves without flushing stdio buffers copied from the parent. Status 127 also
        // stands for a failed execv.
        if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
    }
    ProgramResult r;
    // An exit with 3 gives 3, while death by a signal gives -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    auto slurp = [](const std::string& path) {
        std::vector<uint8_t> b = read_bytes(path);
        ::unlink(path.c_str());
        return std::string(b.begin(), b.end());
    };
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    if (input) ::unlink(in_path.c_str());
    return r;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

} // namespace dft
