// fuzz/dxf_fuzz.cpp -- libFuzzer target: a drawing of either format, opened through the
// inspection library, written as DXF as dfrender -f dxf writes it: R2000 and R12, hidden
// records on their frozen layers and left out.
//
// What must hold for every input that opens, for each of the four ways of writing:
// - the writer succeeds (into memory nothing can fail), and its report reads as JSON;
// - the file is DXF text: printable ASCII lines only, in pairs of a group code (a number from
//   0 to 1071) and a value; every SECTION named and ended by ENDSEC before the next begins,
//   EOF the last pair and nowhere else;
// - the entities of the BLOCKS and ENTITIES sections are those the report says were written
//   (block ends, vertices, sequence ends and hatches apart), the hatches its fills, none in R12
//   (nor an LWPOLYLINE);
// - every record of the layers and symbols is accounted for: written, left out with a reason,
//   or a state record taken into the attributes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/dxf.h"
#include "fuzz/fuzz_support.h"
#include "inspect/inspect.h"

namespace {

struct Pair {
    int code;
    std::string_view value;
};

std::vector<Pair> pairs_of(std::string_view text) {
    using dffuzz::require;
    require(!text.empty() && text.back() == '\n', "the DXF does not end with a line end");
    for (char c : text)
        require(c == '\n' || (c >= 0x20 && c <= 0x7E),
                "the DXF holds a byte that is no printable ASCII: " +
                    std::to_string(static_cast<unsigned char>(c)));
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    require(lines.size() % 2 == 0, "the DXF ends in the middle of a pair");
    std::vector<Pair> out;
    for (size_t i = 0; i < lines.size(); i += 2) {
        std::string_view c = lines[i];
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
        require(!c.empty() && c.size() <= 4, "a group code line is no number: " + std::string(lines[i]));
        int code = 0;
        for (char d : c) {
            require(d >= '0' && d <= '9', "a group code line is no number: " + std::string(lines[i]));
            code = code * 10 + (d - '0');
        }
        require(code <= 1071, "a group code out of range: " + std::to_string(code));
        out.push_back({code, lines[i + 1]});
    }
    return out;
}

void check(dfr::Drawing& d, const dfr::DxfOptions& o, int64_t records) {
    using dffuzz::require;
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    require(out != nullptr, "open_memstream");
    dfr::DxfReport report;
    std::string error;
    bool ok = dfr::export_dxf(d, o, out, report, error);
    std::fclose(out);
    std::string dxf(text, length);
    std::free(text);
    require(ok, "the DXF writer failed into memory: " + error);
    const bool r12 = o.version == dfr::DxfVersion::R12;

    std::vector<Pair> pairs = pairs_of(dxf);
    std::string section;
    bool named = false;
    int64_t entities = 0, hatches = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        if (p.code != 0) continue;
        if (p.value == "EOF") {
            require(i + 1 == pairs.size(), "EOF before the end of the DXF");
            require(section.empty(), "EOF inside a section");
            continue;
        }
        if (p.value == "SECTION") {
            require(section.empty(), "a SECTION inside a section");
            require(i + 1 < pairs.size() && pairs[i + 1].code == 2 && !pairs[i + 1].value.empty(),
                    "a SECTION without a name");
            section = std::string(pairs[i + 1].value);
            named = true;
            continue;
        }
        if (p.value == "ENDSEC") {
            require(!section.empty(), "an ENDSEC outside any section");
            section.clear();
            continue;
        }
        require(!section.empty(), "a group outside any section: " + std::string(p.value));
        if (section != "BLOCKS" && section != "ENTITIES") continue;
        if (p.value == "BLOCK" || p.value == "ENDBLK" || p.value == "VERTEX" || p.value == "SEQEND")
            continue;
        if (p.value == "HATCH") {
            ++hatches;
            continue;
        }
        if (r12) require(p.value != "LWPOLYLINE", "an LWPOLYLINE in R12");
        ++entities;
    }
    require(named, "a DXF without a section");
    require(!pairs.empty() && pairs.back().code == 0 && pairs.back().value == "EOF",
            "the DXF does not end with EOF");
    require(entities == report.total_written(),
            "the DXF holds " + std::to_string(entities) + " entities, the report says " +
                std::to_string(report.total_written()));
    require(hatches == report.fills, "the DXF holds " + std::to_string(hatches) +
                                         " hatches, the report says " +
                                         std::to_string(report.fills));
    if (r12) require(report.fills == 0, "fills written in R12");
    require(report.total_written() + report.total_left_out() + report.state_records == records,
            "the report accounts for " +
                std::to_string(report.total_written() + report.total_left_out() +
                               report.state_records) +
                " of " + std::to_string(records) + " records");
    nlohmann::json j = nlohmann::json::parse(report_json(report, d.path(), "out.dxf"), nullptr, false);
    require(j.is_object(), "the DXF report is no JSON object");
    dfr::report_text(report);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > dffuzz::kMaxInput) return 0;
    static bool once = (dffuzz::quiet(), dfr::set_report_sink([](const char*, const char*) {}), true);
    (void)once;
    static dffuzz::MemFile input;
    input.set(data, size);
    std::string error;
    std::unique_ptr<dfr::Drawing> d = dfr::Drawing::open(input.path(), error);
    if (!d) return 0;
    // The records the writer goes through: those of every layer and every symbol.
    int64_t records = 0;
    for (size_t i = 0; i < d->segments().size(); ++i) {
        int kind = d->segments()[i].kind;
        if (kind == dfr::KIND_LAYER || kind == dfr::KIND_SYMBOL)
            d->walk(i, [&](const dfr::Record&) { ++records; });
    }
    for (dfr::DxfVersion v : {dfr::DxfVersion::R2000, dfr::DxfVersion::R12})
        for (bool hidden : {true, false}) {
            dfr::DxfOptions o;
            o.version = v;
            o.hidden = hidden;
            check(*d, o, records);
        }
    return 0;
}
