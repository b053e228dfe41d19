// catalog/text.cpp -- texts on their way into the pages: outside bytes made UTF-8, escaped for
// HTML, for URLs and for JSON inside a page; sizes, dates, digests; whole files.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/catalog_internal.h"
#include "inspect/inspect.h"
#include "platform/platform.h"

namespace dfc {


std::string to_utf8(std::string_view raw) {
    // The drawings' one text rule, as dfinfo and dfrender show texts (inspect.h).
    return dfr::display_text(raw);
}

// Both kinds of quotes are escaped, so the result fits in attribute values as well as in text.
// Apply it once only: a second pass would turn "&amp;" into "&amp;amp;".
std::string html(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Works byte by byte on UTF-8: a space becomes "%20" and "é" becomes "%C3%A9". Slashes stay, so a
// whole relative path can be passed. The bytes must be unsigned, or the shift would give a
// negative index.
std::string url_path(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string script_json(const json& j) {
    std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// The limits are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB".
std::string size_text(int64_t bytes) {
    char s[32];
    if (bytes < 1024)
        std::snprintf(s, sizeof s, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(s, sizeof s, "%.1f KB", bytes / 1024.0);
    else
        std::snprintf(s, sizeof s, "%.1f MB", bytes / (1024.0 * 1024.0));
    return s;
}

// Nanoseconds since 1970, shown in UTC to the minute, so the text does not depend on the machine's
// time zone; 0 gives "1970-01-01 00:00".
std::string date_text(int64_t ns) {
    std::time_t t = static_cast<std::time_t>(ns / 1000000000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M", &tm);
    return s;
}

// Zero-padded to 16 digits, the form is_id expects. Ids and report keys are stored and compared by
// later runs, so changing the computation would orphan every existing page.
std::string digest(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Written beside the target and then renamed over it, so a failed write leaves the previous file
// as it was.
bool write_file(const std::string& path, std::string_view text, std::string& error) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing here brings out errors that buffering would hide, such as a full disk, before
        // the old file is replaced.
        if (!f || !f.flush()) {
            error = "cannot write " + path + " (" + pf_error_text(errno) + ")";
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        error = "cannot write " + path + " (" + ec.message() + ")";
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

// A file that cannot be opened gives an empty text, not an error; previous_entries relies on this
// for a first run.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace dfc
