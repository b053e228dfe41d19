// tools/face.cpp -- what the three programs share of their face (tools/face.h).
#include "tools/face.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

namespace face {

namespace {

// The length of the UTF-8 character at `s[i]` when it is well formed, else 0.
size_t utf8_length(const std::string& s, size_t i) {
    // Taken as unsigned, since a plain char may be signed and the comparisons with 0x80 and above
    // would then fail.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 0xE, so
    // three. A continuation byte such as 0x80 fits no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A character cut off by the end of the string is malformed. This check also keeps the reads
    // at i + k below inside the string.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if (n == 2 && c < 0xC2) return 0;
    if (n == 3 && c == 0xE0 && byte(i + 1) < 0xA0) return 0;
    // ED 9F BF is U+D7FF, the last value before the surrogates; ED A0 80 would be U+D800, the
    // first of them.
    if (n == 3 && c == 0xED && byte(i + 1) >= 0xA0) return 0;
    if (n == 4 && c == 0xF0 && byte(i + 1) < 0x90) return 0;
    // F4 8F BF BF is U+10FFFF, the highest value, so after F4 the second byte must stay below 90.
    if (n == 4 && (c > 0xF4 || (c == 0xF4 && byte(i + 1) >= 0x90))) return 0;
    return n;
}

bool plain_byte(unsigned char c) {
    // Blanks, quotes and shell operators such as & or * are not in the set, so a name holding one
    // of them is quoted.
    return std::isalnum(c) || std::strchr("%+,-./:=@_", c) != nullptr;
}

// Strerror's text for both flavours of strerror_r.
[[maybe_unused]] const char* strerror_text(int rc, const char* buffer) {
    // Chosen when strerror_r returns an int (the POSIX form): the text is in the buffer, and only
    // if the call succeeded.
    return rc == 0 ? buffer : nullptr;
}
// Chosen when strerror_r returns the text itself (the GNU form), which need not lie in the buffer.
// The overload not chosen stays unused, hence maybe_unused.
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The size is tested first because the unsigned subtraction would wrap for a shorter `s`, and
    // compare throws on a start past the end.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Appends `words` to `text` in parentheses, inside a closing group the text has already
// ("Internal Error! (8 times)" becomes "Internal Error! (8 times; WORDS)").
std::string with_words(const std::string& text, const std::string& words) {
    // plain_report counts on this: when no cause was found, the text stays as it was, without
    // empty parentheses.
    if (words.empty()) return text;
    if (ends_with(text, ")")) return text.substr(0, text.size() - 1) + "; " + words + ")";
    return text + " (" + words + ")";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Messages

std::string quote(const std::string& name) {
    // A name passes unquoted only if each character is a plain byte or a well-formed multi-byte
    // one. An empty name is not plain: unquoted, it would vanish from a shell command.
    bool plain = !name.empty();
    for (size_t i = 0; i < name.size() && plain;) {
        size_t n = utf8_length(name, i);
        if (n == 0 || (n == 1 && !plain_byte(static_cast<unsigned char>(name[i])))) plain = false;
        i += n == 0 ? 1 : n;
    }
    if (plain) return name;
    if (name.empty()) return "''";
    // The result is a chain of pieces that a shell joins into one word: it's becomes 'it', then
    // \', then 's', written 'it'\''s'.
    std::string out;
    bool in_quotes = false;
    // Opening twice or closing twice adds nothing, so a run of ordinary characters shares one pair
    // of quotes.
    auto open = [&] {
        if (!in_quotes) out += '\'';
        in_quotes = true;
    };
    auto close = [&] {
        if (in_quotes) out += '\'';
        in_quotes = false;
    };
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = utf8_length(name, i);
        if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7F && c != '\'')) {
            open();
            out.append(name, i, n);
            i += n;
            continue;
        }
        // Neither \' nor $'...' means anything inside single quotes, so the run must end before
        // either is written.
        close();
        if (c == '\'') {
            out += "\\'";
        } else {
            // A control character, or a byte that belongs to no UTF-8 character.
            char esc[8];
            // The longest escape is a backslash and three octal digits, five bytes with the NUL,
            // so esc has room. Byte 0x1B becomes $'\033'.
            if (c == '\n') std::snprintf(esc, sizeof esc, "\\n");
            else if (c == '\t') std::snprintf(esc, sizeof esc, "\\t");
            else if (c == '\r') std::snprintf(esc, sizeof esc, "\\r");
            else std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += std::string("$'") + esc + "'";
        }
        // Only one byte is passed over, even in a broken sequence, so a valid character right
        // after a stray byte is still recognised.
        ++i;
    }
    close();
    return out;
}

std::string reason(int err) {
    char buffer[256] = {};
    const char* text = strerror_text(strerror_r(err, buffer, sizeof buffer), buffer);
    // With no text to show, the number is given, so the caller's message still names a cause.
    if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
    return text;
}

std::string count_of(long long n, const std::string& one, const std::string& many) {
    // Every count but 1 takes the plural, 0 too; an empty `many` means `one` with an s: 1 byte, 3
    // bytes.
    return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

std::string unreadable_because(const std::string& path) {
    // The file is really opened, so the answer is the system's own. O_NONBLOCK keeps a FIFO
    // without a writer from blocking the call, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return reason(errno);
    struct stat st {};
    int rc = ::fstat(fd, &st);
    // Saved at once, because close may change errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return reason(err);
    // Opening a directory read-only succeeds, so it is caught here and given the error that
    // reading it would give.
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    // Empty means that the file opened and is no directory; plain_report then looks for another
    // cause.
    return "";
}

// Splits the report at its first ": " into title and text, then tries the known texts from the
// most specific on. A report without a title, or with a text not known here, comes back unchanged.
std::string plain_report(const std::string& report, const std::string& path) {
    size_t colon = report.find(": ");
    if (colon == std::string::npos) return report;
    // The title keeps its ": ", so new words can be joined straight to it.
    std::string title = report.substr(0, colon + 2);
    std::string text = report.substr(colon + 2);

    // The store names the step that met the damage; what the user needs is what it means.
    struct Operation {
        const char* name;
        const char* words;
    };
    static const Operation operations[] = {
        {"iDF_ConvertThisOffset", "position outside the file: the drawing is damaged"},
        {"iDF_EndOfBuffer", "position past the end of the drawing: the drawing is damaged"},
        {"iDF_GetSize", "record of an unknown kind, whose size cannot be known: the drawing is "
                        "damaged"},
        {"iDF_SaveSegmentList", "the list of segments does not match the segments: the drawing "
                                "cannot be saved"},
    };
    // A name matches whole or followed by " (", so a longer name that merely begins alike is left
    // alone. The repeat count is kept: a text ending in " (3 times)" still ends so after the new
    // words.
    for (const Operation& op : operations) {
        if (text == op.name) return title + op.words;
        if (starts_with(text, std::string(op.name) + " (")) // with a count of repeats
            return title + op.words + text.substr(std::strlen(op.name));
    }
    // The prefix is 11 characters long, so substr(11) leaves just the cause behind it. Both
    // numbers must change together.
    if (starts_with(text, "iDF_Flush: "))
        return title + "cannot write the whole drawing: " + text.substr(11);

    // The legacy reader says only this for every piece of damage it meets as it reads; the
    // run's own message after it says what the damage was.
    if (text == "Internal Error!" || (starts_with(text, "Internal Error! (") &&
                                      ends_with(text, " times)")))
        return title + with_words(text, "damage in the drawing, named below");

    // A drawing in the current format already is no error: it is left as it is.
    if (report == "DF Convert Error: File has been converted to 2.0 format")
        return text + " (already in the current format; left as it is)";

    // The file is looked at now, after the failure, so these words describe its present state. An
    // empty path counts as no file.
    struct stat st {};
    bool have = !path.empty() && ::stat(path.c_str(), &st) == 0;
    if (text == "File access error") {
        std::string why = path.empty() ? "" : unreadable_because(path);
        // unreadable_because finds nothing to say when the file opens, and is not asked when the
        // path is empty. Only if stat failed as well is the file called missing; otherwise the
        // text stays bare.
        if (why.empty() && !have) why = reason(ENOENT);
        return title + with_words(text, why);
    }
    // Only a regular file's size says how much there is to read. For a pipe or device the report
    // goes through unchanged.
    if (text == "Cannot read block" && have && S_ISREG(st.st_mode)) {
        // Tested before the short case, which would otherwise call the file 0 bytes long.
        if (st.st_size == 0) return title + with_words(text, "the file is empty");
        if (st.st_size < 256)
            return title + with_words(text, "the file is " + count_of(st.st_size, "byte") +
                                                ", too short for a drawing");
        return title + with_words(text, "the file could not be read whole");
    }
    if (text == "Invalid Drawing File")
        return title + with_words(text, "it does not begin as a drawing does: not a drawing");
    return report;
}

bool is_utf8(const std::string& text) {
    // Each step moves on by a whole character, so the loop lands on lead bytes only. Empty text is
    // valid.
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string base64(const std::string& data) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four digits, padding included: 4 bytes give (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        // Up to three bytes are packed into 24 bits and read out six at a time; absent bytes count
        // as zero and their digits become '='. "Ma" packs to 0x4D6100, digits 19, 22 and 4, so
        // "TWE=". The cast through unsigned char stops a byte over 0x7F from filling the upper
        // bits with ones.
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
        if (i + 1 < data.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
        if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? digits[v & 63] : '=';
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The command line

std::string usage_error(const std::string& program, const std::string& text) {
    return program + ": " + text + "\nTry '" + program + " --help' for more information.\n";
}

namespace {

// A flag expects no value, so its maximum is 0. An option whose value is optional counts as taking
// one.
bool takes_value(const CLI::Option* o) { return o->get_expected_max() > 0; }

std::vector<const CLI::Option*> named_options(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return o->nonpositional(); });
}

} // namespace

// Rewrites the arguments after the program's name into one spelling: abbreviated long names in
// full, values joined to their option, clusters taken apart, the order kept. On failure `error`
// holds a message without the program's name, and `out` only what was done before it.
bool normalize_arguments(const CLI::App& app, int argc, const char* const* argv,
                         std::vector<std::string>& out, std::string& error) {
    std::vector<const CLI::Option*> options = named_options(app);
    out.clear();
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument are operands, as is everything after "--".
        if (operands_only || a.size() < 2 || a[0] != '-') {
            out.push_back(a);
            continue;
        }
        if (a == "--") {
            operands_only = true;
            // Passed on as well, so that whoever parses `out` also takes what follows as operands.
            out.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            size_t eq = a.find('=');
            // For "--out=x" the '=' is at 5, so the name is the 3 characters from 2. Only the
            // first '=' splits; later ones belong to the value.
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            // An exact name wins wherever it comes in the order: it replaces an abbreviation's
            // match found earlier, and a later one cannot replace it. Without an exact name the
            // first candidate is held, and it stands only if it is alone.
            const CLI::Option* found = nullptr;
            std::string full;
            std::vector<std::string> candidates;
            for (const CLI::Option* o : options)
                for (const std::string& l : o->get_lnames()) {
                    if (l == name) {
                        found = o;
                        // An empty name, as in "--=x", would be a prefix of every option, so it is
                        // kept from matching.
                        full = l;
                    } else if (!name.empty() && starts_with(l, name)) {
                        candidates.push_back(l);
                        if (candidates.size() == 1 && !found) {
                            found = o;
                            full = l;
                        }
                    }
                }
            if (found == nullptr) {
                error = "unrecognized option '--" + name + "'";
                return false;
            }
            // `full` differs from `name` only when no exact match was found, so further candidates
            // matter only then.
            if (full != name && candidates.size() > 1) {
                error = "option '--" + name + "' is ambiguous; possibilities:";
                for (const std::string& c : candidates) error += " '--" + c + "'";
                return false;
            }
            if (!takes_value(found)) {
                if (eq != std::string::npos) {
                    error = "option '--" + full + "' doesn't allow an argument";
                    return false;
                }
                out.push_back("--" + full);
                continue;
            }
            if (eq != std::string::npos) {
                out.push_back("--" + full + "=" + a.substr(eq + 1));
            } else if (i + 1 < argc) {
                // The next argument is the value even if it begins with '-'. Joined by '=' it
                // cannot be taken for an option later, and ++i keeps it from being read again.
                out.push_back("--" + full + "=" + argv[++i]);
            } else {
                error = "option '--" + full + "' requires an argument";
                return false;
            }
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest, or the next
        // argument.
        for (size_t j = 1; j < a.size(); ++j) {
            std::string letter(1, a[j]);
            const CLI::Option* found = nullptr;
            for (const CLI::Option* o : options)
                for (const std::string& s : o->get_snames())
                    if (s == letter) found = o;
            if (found == nullptr) {
                error = "invalid option -- '" + letter + "'";
                return false;
            }
            // A flag goes out on its own and the cluster continues. If v is a flag and o takes a
            // value and has the long name out, "-vofile" becomes "-v" and "--out=file".
            if (!takes_value(found)) {
                out.push_back("-" + letter);
                continue;
            }
            std::string value;
            if (j + 1 < a.size()) {
                value = a.substr(j + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "option requires an argument -- '" + letter + "'";
                return false;
            }
            // The long name is preferred because '=' marks where the value begins; an option
            // without one gets the value right behind its letter.
            out.push_back(found->get_lnames().empty() ? "-" + letter + value
                                                      : "--" + found->get_lnames()[0] + "=" + value);
            // The rest of the cluster was the value, so its characters must not be read as
            // options.
            break;
        }
    }
    return true;
}

std::vector<std::string> long_options(const CLI::App& app) {
    std::vector<const CLI::Option*> options = named_options(app);
    // Help and version go to the end, as in gnu_help; the partition is stable, so the other
    // options keep the order they were declared in.
    std::stable_partition(options.begin(), options.end(), [&](const CLI::Option* o) {
        return o != app.get_help_ptr() && o != app.get_version_ptr();
    });
    std::vector<std::string> names;
    for (const CLI::Option* o : options)
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    return names;
}

namespace {

// `text` wrapped at `width` columns, every line but the first indented by `indent`.
std::string wrap(const std::string& text, size_t first_column, size_t indent, size_t width) {
    std::string out;
    // The caller has already written up to `first_column` on this line, so the first line has that
    // much less room.
    size_t column = first_column;
    size_t i = 0;
    bool line_start = true;
    while (i < text.size()) {
        // A line break in the text is kept and indented like a wrapped line, which lets a
        // description set its own lines.
        if (text[i] == '\n') {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_start = true;
            ++i;
            continue;
        }
        size_t end = text.find_first_of(" \n", i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        // The blank before the word counts too: at column 76 of 80 a four-letter word would end at
        // 81 and moves down. A word wider than the line is never split; it stands on a line of its
        // own and runs over.
        if (!line_start && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
        i = end;
        // Only one blank is passed over. A second one yields an empty word, which still writes its
        // blank, so double spaces and leading indents in the text survive.
        if (i < text.size() && text[i] == ' ') ++i;
    }
    return out;
}

} // namespace

std::string gnu_help(const CLI::App& app, const std::vector<std::string>& usage,
                     const std::string& description, const std::string& footer) {
    constexpr size_t WIDTH = 80;
    constexpr size_t COLUMN = 26; // where the options' texts begin
    std::string out;
    for (size_t i = 0; i < usage.size(); ++i)
        out += (i == 0 ? "Usage: " : "  or:  ") + usage[i] + "\n";
    out += wrap(description, 0, 0, WIDTH) + "\n\n";
    out += "Options:\n";
    std::vector<const CLI::Option*> options = named_options(app);
    std::stable_partition(options.begin(), options.end(), [&](const CLI::Option* o) {
        return o != app.get_help_ptr() && o != app.get_version_ptr();
    });
    for (const CLI::Option* o : options) {
        std::string names = "  ";
        const std::vector<std::string>& shorts = o->get_snames();
        const std::vector<std::string>& longs = o->get_lnames();
        // The value's name alone: CLI11 appends what its checks take (":INT in [1 - 9]",
        // ":{a,b}"), which the option's text says in words. Its colon follows a word in capitals
        // or a closing brace; one after anything else belongs to the name ("1:N").
        std::string value = takes_value(o) ? o->get_type_name() : "";
        // "INT:INT in [1 - 9]" is cut to "INT", while "1:N" stays whole because a digit stands
        // before its colon.
        for (size_t at = value.find(':'); at != std::string::npos; at = value.find(':', at + 1)) {
            char before = at == 0 ? ':' : value[at - 1];
            if (at == 0 || (before >= 'A' && before <= 'Z') || before == '}' || before == ']') {
                value.resize(at);
                break;
            }
        }
        if (value.empty() && takes_value(o)) value = "VALUE";
        bool first = true;
        for (const std::string& s : shorts) {
            names += (first ? "-" : ", -") + s;
            first = false;
        }
        // Four blanks take the place of "-x, ", so long names line up whether or not there is a
        // short one.
        if (shorts.empty()) names += "    ";
        for (const std::string& l : longs) {
            names += (first ? "--" : ", --") + l;
            first = false;
        }
        if (!value.empty()) names += (longs.empty() ? " " : "=") + value;
        out += names;
        // At least two blanks must part the names from the text: 24 characters just fit before
        // column 26, while 25 put the text on the next line.
        if (names.size() + 2 > COLUMN) {
            out += "\n";
            out.append(COLUMN, ' ');
        } else {
            out.append(COLUMN - names.size(), ' ');
        }
        // On either branch the output now stands at COLUMN, so the text starts there and its
        // further lines are indented to match.
        out += wrap(o->get_description(), COLUMN, COLUMN, WIDTH) + "\n";
    }
    if (!footer.empty()) out += "\n" + footer + (ends_with(footer, "\n") ? "" : "\n");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Standard streams

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// A closed or invalid descriptor also gives false.
bool is_terminal(int fd) { return ::isatty(fd) == 1; }

TempFile::~TempFile() {
    // The path is empty unless make succeeded, so nothing is removed then. A failed unlink is
    // ignored, as the file may already be gone.
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool TempFile::make(const std::string& suffix, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    // TMPDIR set to an empty string counts as not set.
    std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    std::string name = base + "/dfdraw-XXXXXX" + suffix;
    // mkstemps writes the chosen characters over the X's in place, so it needs a writable,
    // NUL-terminated copy. It is told the suffix's length because the X's must stand directly
    // before it.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
        error = "cannot make a temporary file in " + base + " (" + reason(errno) + ")";
        return false;
    }
    ::close(fd);
    // Set only now that the file exists, so the destructor never removes a file that was not made
    // here. The descriptor is closed; the file stays, to be opened by name.
    path_ = buf.data();
    return true;
}

namespace {

// Copies until the end of input. On failure the sign of `err` tells which side failed: positive
// errno for reading, negative for writing. Both callers choose their message by it.
bool copy_fd(int from, int to, int& err) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        // A signal that interrupts the call before any data moved is no failure; the read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) return true;
        // A write to a pipe or terminal may take only part of the data, so the rest is offered
        // again from `done` on.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = -errno; // a write failed: negative
                return false;
            }
            done += w;
        }
    }
}

} // namespace

bool copy_stream_to_file(int from, const std::string& to, std::string& error) {
    // There is no O_CREAT: the file must exist already, as one made by TempFile::make does. Its
    // old contents are gone even if the copy then fails.
    int fd = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + to + " (" + reason(errno) + ")";
        return false;
    }
    int err = 0;
    bool ok = copy_fd(from, fd, err);
    // Some file systems report a failed write only at close. That counts as a write error, but
    // does not replace an earlier error from the copy.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = -errno;
    }
    if (ok) return true;
    error = err > 0 ? "cannot read standard input (" + reason(err) + ")"
                    : "cannot write " + to + " (" + reason(-err) + ")";
    return false;
}

// Opens and closes only the file; `to_fd` stays open and remains the caller's.
bool copy_file_to_stream(const std::string& from_path, int to_fd, std::string& error) {
    int fd = ::open(from_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + from_path + " (" + reason(errno) + ")";
        return false;
    }
    int err = 0;
    bool ok = copy_fd(fd, to_fd, err);
    ::close(fd);
    if (ok) return true;
    // A write error names standard output and not the path, because the file itself was read
    // without trouble.
    error = err > 0 ? "cannot read " + from_path + " (" + reason(err) + ")"
                    : "standard output: " + reason(-err);
    return false;
}

} // namespace face
