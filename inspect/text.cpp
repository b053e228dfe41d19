// inspect/text.cpp -- the one rule that turns the bytes of a drawing's text into the text shown:
// valid UTF-8 is UTF-8; any other text is read byte by byte in the legacy code page,
// Windows-1252 unless another one is named (through iconv). Control characters become U+FFFD.
//
// Windows-1252 and not Latin-1: the legacy drawings were made under Windows, whose Western code
// page is 1252. It agrees with Latin-1 from A0 to FF; from 80 to 9F, where Latin-1 has only
// control characters that no text holds, it has the typographic characters such drawings use
// (the euro sign, dashes, quotes). Its five unassigned bytes (81, 8D, 8F, 90, 9D) give U+FFFD.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "inspect/inspect.h"

namespace dfr {

namespace {

// Windows-1252 from 0x80 to 0x9F; 0 where the code page assigns nothing.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void put_utf8(std::string& out, char32_t c) {
    if (is_control(c)) c = REPLACEMENT;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character of the UTF-8 sequence at `s[i]`, moving `i` past it; false (and `i` unmoved)
// where the bytes there are no valid UTF-8: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a value above U+10FFFF.
bool next_utf8(std::string_view s, size_t& i, char32_t& c) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = b(i);
    if (lead < 0x80) {
        c = lead;
        ++i;
        return true;
    }
    size_t n;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) n = 1, min = 0x80, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 2, min = 0x800, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 3, min = 0x10000, c = lead & 0x07;
    else return false;
    if (n > s.size() - i - 1) return false;
    for (size_t k = 1; k <= n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return false;
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

bool valid_utf8(std::string_view s) {
    char32_t c;
    for (size_t i = 0; i < s.size();)
        if (!next_utf8(s, i, c)) return false;
    return true;
}

// A name as iconv compares it: letters in capitals, '_' as '-'.
std::string canonical(const std::string& name) {
    std::string n;
    for (char ch : name) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        n += ch == '_' ? '-' : ch;
    }
    return n;
}

bool is_windows_1252(const std::string& name) {
    std::string n = canonical(name);
    return n.empty() || n == "WINDOWS-1252" || n == "CP1252" || n == "MS-ANSI";
}

// `s` read through iconv from `code` into UTF-8. A byte that does not begin a character of the
// code page gives U+FFFD and the reading goes on after it.
std::string through_iconv(const std::string& code, std::string_view s) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", code.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    char buf[256];
    char* in = const_cast<char*>(s.data());
    size_t left = s.size();
    while (left > 0) {
        char* to = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd, &in, &left, &to, &room);
        int err = errno;
        std::string_view got(buf, static_cast<size_t>(to - buf));
        // Decoded UTF-8 is taken apart again so that control characters are replaced too.
        for (size_t i = 0; i < got.size();) {
            char32_t c;
            if (next_utf8(got, i, c)) put_utf8(out, c);
            else ++i;
        }
        if (rc != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        put_utf8(out, REPLACEMENT); // EILSEQ, or EINVAL for a sequence cut short at the end
        ++in;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace

TextEncoding::TextEncoding() : name_("WINDOWS-1252") {}

bool TextEncoding::named(const std::string& name, TextEncoding& out, std::string& error) {
    if (is_windows_1252(name)) {
        out = TextEncoding();
        return true;
    }
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = "unknown encoding \"" + name + "\" (see iconv --list)";
        return false;
    }
    iconv_close(cd);
    out.name_ = name;
    out.iconv_ = true;
    return true;
}

std::string TextEncoding::display(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size());
    if (valid_utf8(bytes)) {
        char32_t c;
        for (size_t i = 0; i < bytes.size();) {
            size_t at = i;
            next_utf8(bytes, i, c);
            if (is_control(c)) put_utf8(out, REPLACEMENT);
            else out.append(bytes.substr(at, i - at));
        }
        return out;
    }
    if (iconv_) return through_iconv(name_, bytes);
    for (unsigned char b : bytes) {
        char32_t c = b;
        if (b >= 0x80 && b < 0xA0) c = CP1252_HIGH[b - 0x80] ? CP1252_HIGH[b - 0x80] : REPLACEMENT;
        put_utf8(out, c);
    }
    return out;
}

std::string display_text(std::string_view bytes) { return TextEncoding().display(bytes); }

} // namespace dfr
