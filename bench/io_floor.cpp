// bench/io_floor.cpp -- the I/O floor of a conversion: only the reads and writes a run of
// dfconvert must make for a drawing, with nothing converted. For each argument pair
// (PATH SIZE: a legacy drawing and the size of its conversion) it reads the drawing the way a
// run does (its header block, then the rest), makes a private folder beside it, writes SIZE
// bytes into a new file there and syncs it, gives the input its ".dro" name as a second link,
// renames the new file over the input, removes the folder and syncs the input's folder.
//
//   io_floor PATH SIZE [PATH SIZE...]
//
// bench/archive_bench.sh runs it over an archive with xargs -P N beside dfconvert -j N.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool fail(const std::string& what) {
    std::fprintf(stderr, "io_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    return false;
}

bool floor_one(const std::string& path, size_t out_size) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string base = name.substr(0, name.rfind('.'));
    int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(dir);
    int in = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(path);
    struct stat st {};
    ::fstat(in, &st);
    std::vector<char> bytes(static_cast<size_t>(st.st_size));
    size_t header = std::min<size_t>(256, bytes.size());
    if (::read(in, bytes.data(), header) != static_cast<ssize_t>(header)) return fail(path);
    for (size_t at = header; at < bytes.size();) {
        ssize_t n = ::read(in, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return fail(path);
        at += static_cast<size_t>(n);
    }
    const std::string work = "." + name + ".floor";
    if (::mkdirat(folder, work.c_str(), 0700) != 0) return fail(work);
    int sub = ::openat(folder, work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int out = ::openat(sub, "drawing", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sub < 0 || out < 0) return fail(work);
    std::vector<char> image(out_size, 'x');
    for (size_t at = 0; at < image.size();) {
        ssize_t n = ::write(out, image.data() + at, image.size() - at);
        if (n <= 0) return fail(work);
        at += static_cast<size_t>(n);
    }
    if (::fsync(out) != 0 || ::fchmod(out, st.st_mode & 07777) != 0) return fail(work);
    if (::linkat(folder, name.c_str(), folder, (base + ".dro").c_str(), 0) != 0)
        return fail(base + ".dro");
    if (::renameat(sub, "drawing", folder, name.c_str()) != 0) return fail(path);
    ::unlinkat(folder, work.c_str(), AT_REMOVEDIR);
    if (::fsync(folder) != 0) return fail(dir);
    ::close(out);
    ::close(sub);
    ::close(in);
    ::close(folder);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: io_floor PATH SIZE [PATH SIZE...]\n");
        return 64;
    }
    int status = 0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (!floor_one(argv[i], std::strtoull(argv[i + 1], nullptr, 10))) status = 1;
    return status;
}
