// catalog/report.cpp -- the JSON Lines report of a dfconvert run (--report), one object per
// drawing: its status, last message, dropped records and damage, found again by the drawing's
// real path (a relative path is taken from the current folder, as the run that wrote it was
// most likely started there).
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "catalog/catalog_internal.h"
#include "platform/platform.h"

namespace dfc {

bool read_report(const std::string& file, std::map<std::string, json>& out, size_t& bad_lines,
                 std::string& error) {
    std::ifstream f(file, std::ios::binary);
    if (!f || pf_stat(file).directory) {
        int err = pf_stat(file).directory ? EISDIR : errno;
        error = "cannot read the report " + file + " (" + pf_error_text(err) + ")";
        return false;
    }
    bad_lines = 0;
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("path") || !j["path"].is_string()) {
            ++bad_lines;
            continue;
        }
        const std::string path = j["path"].get<std::string>();
        std::string key = pf_real_path(path);
        if (key.empty()) {
            std::error_code ec;
            key = std::filesystem::absolute(path, ec).lexically_normal().string();
        }
        out[key] = std::move(j);
    }
    return true;
}

} // namespace dfc
