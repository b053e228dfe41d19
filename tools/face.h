// tools/face.h -- what dfconvert, dfinfo and dfrender share of their face: exit statuses, the
// messages (program name first, names quoted as coreutils quote them, the system's reason, plain
// words for what the libraries name by their internal operations), the command line (GNU
// usage errors, long options abbreviated where unambiguous, --help in the GNU layout), and the
// standard streams (standard input and output taken through a temporary file where a reader or
// a writer wants a named file).
#ifndef DF_TOOLS_FACE_H
#define DF_TOOLS_FACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace face {

// The exit statuses of the three programs.
inline constexpr int EXIT_OK = 0;       // every drawing did what was asked
inline constexpr int EXIT_FAILED = 1;   // a drawing failed, or dfinfo --check found problems
inline constexpr int EXIT_MEMORY = 2;   // memory ran out
inline constexpr int EXIT_USAGE = 64;   // the command line was wrong (EX_USAGE)

// ---------------------------------------------------------------------------------------------
// Messages

// `name` as it can stand in a message: as it is when it holds only letters, digits and
// "%+,-./:=@_" (and whole UTF-8 characters); else in single quotes, a quote inside as '\'' and
// a control character or a byte that is no UTF-8 as $'\n' or $'\351' between them, so that the
// text pasted into a shell names the file.
std::string quote(const std::string& name);

// The system's text for the error number `err` ("No such file or directory").
std::string reason(int err);

// "1 problem", "3 problems"; `many` defaults to `one` with an "s".
std::string count_of(long long n, const std::string& one, const std::string& many = "");

// A library's report "TITLE: TEXT" about the file `path`, as a program shows it: the texts the
// libraries give by the name of an internal operation read in plain words, and where the text
// gives no cause that the file itself shows (a missing or unreadable file, a folder, an empty
// or a short file), the cause follows in parentheses. A drawing found converted already is
// said to be so without the title "Error".
std::string plain_report(const std::string& report, const std::string& path);

// True when `text` is well-formed UTF-8.
bool is_utf8(const std::string& text);
// The bytes of `data` in base64 (RFC 4648, with padding).
std::string base64(const std::string& data);

// Why the file `path` cannot be read as a drawing, from the system: "No such file or directory",
// "Is a directory", "Permission denied", or "" when it opens as a regular file.
std::string unreadable_because(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The command line

// "PROG: TEXT\nTry 'PROG --help' for more information.\n"
std::string usage_error(const std::string& program, const std::string& text);

// The arguments as the options of `app` read them, in a form CLI11 takes whole: each long option
// spelled out ("--verb" is "--verbose" where no other option begins so), with its value after
// "=" ("--report=FILE"); each cluster of short options taken apart ("-rn" is "-r" "-n", "-j4" is
// "-j4"). Options may stand among the operands; after "--" every argument is an operand (the
// "--" stays). False with `error` set, in getopt_long's words, for an unknown, ambiguous or
// incomplete option.
bool normalize_arguments(const CLI::App& app, int argc, const char* const* argv,
                         std::vector<std::string>& out, std::string& error);

// --help in the GNU layout: `usage` lines ("PROG [OPTION]... DRAWING..."; the first after
// "Usage: ", the others after "  or:  "), the description, the options of `app` (short and long
// names, "=VALUE" where one is taken, the text wrapped at 80 columns; --help and --version
// last), then `footer`.
std::string gnu_help(const CLI::App& app, const std::vector<std::string>& usage,
                     const std::string& description, const std::string& footer);

// Every long option of `app` ("--json"), in the order --help lists them.
std::vector<std::string> long_options(const CLI::App& app);

// ---------------------------------------------------------------------------------------------
// Standard streams

// Writes of a reader that went away fail (EPIPE) instead of ending the process with SIGPIPE, so
// that a program ends on its own terms with a message.
void ignore_broken_pipe();
bool is_terminal(int fd);

// A temporary file (under $TMPDIR, else /tmp) removed when the object goes.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Makes it, its name ending in `suffix`; false with `error` set when it cannot.
    bool make(const std::string& suffix, std::string& error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Copies the descriptor `from` to its end into the file `to`, or the file `from_path` into the
// descriptor `to_fd`; false with `error` set (the system's reason).
bool copy_stream_to_file(int from, const std::string& to, std::string& error);
bool copy_file_to_stream(const std::string& from_path, int to_fd, std::string& error);

} // namespace face

#endif
