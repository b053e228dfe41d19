// tests/catalog/catalog_archive.cpp -- the generated archive of catalog_archive.h.
#include "tests/catalog/catalog_archive.h"

#include <cstdint>
#include <filesystem>

#include "tests/support/damaged_drawings.h"
#include "tests/support/legacy_builder.h"
#include "tests/support/test_env.h"

namespace dft {

namespace {

// Builds the test archive from the index i alone, so a test can pick a drawing by its index and
// know what it holds. write_catalog_archive makes three special drawings for i from 0 to 2 and has
// plan() fill a LegacyBuilder for the rest. Whatever plan() adds to the builder as a title, layer,
// symbol or text it also records in the ArchiveDrawing. The two must stay in step, because the
// tests look in the catalog for what the record says.
constexpr int kTextHeight = 22, kTextWidth = 23, kColor = 24, kLineWeight = 26;

const char* const kBuildings[] = {"school", "office", "library", "clinic", "depot", "hall"};
const char* const kRooms[] = {"LIBRARY",    "KITCHEN",    "GYM",     "CHEMISTRY LAB",
                              "STAFF ROOM", "MUSIC ROOM", "ARCHIVE", "BOILER ROOM",
                              "CLASSROOM",  "CANTEEN",    "ATRIUM",  "WORKSHOP"};
constexpr int kRoomCount = sizeof kRooms / sizeof kRooms[0];

// Symbols get segments made with 4, layers with 3. Both symbols are defined and listed in each
// plan, although DESK is placed just in the plans that have a FURNITURE layer.
void add_symbols(LegacyBuilder& b, ArchiveDrawing& d) {
    size_t door = b.segment("DOOR", 4);
    b.add(door, {lattr16(kLineWeight, 1), lline(0, 30, 0, 0), lattr16(kLineWeight, 0),
                 larc(0, 30, 30, 0, 90), lline(0, 30, 30, 30)});
    size_t desk = b.segment("DESK", 4);
    b.add(desk, {lattr16(kColor, 2), lbox(6, 0, 0, 40, 20), lcircle(20, 30, 6)});
    d.symbols = {"DOOR", "DESK"};
}

// Remainders of i spread the values. For i = 5 the building is "hall", the year 1970 + 35 = 2005
// and the floor 1 + 1 = 2, giving the title "Hall 2005 floor 2". The caller repeats the building
// and year formulas for the folder's name, so change both together.
ArchiveDrawing plan(int i, LegacyBuilder& b) {
    ArchiveDrawing d;
    const char* building = kBuildings[i % 6];
    const int year = 1970 + (i * 7) % 40, floor = 1 + i % 4;
    d.title =
        std::string(building) + " " + std::to_string(year) + " floor " + std::to_string(floor);
    // The arithmetic needs a first letter from a to z, which each entry of kBuildings has. The
    // path keeps the lower-case name.
    d.title[0] = static_cast<char>(d.title[0] - 'a' + 'A');
    b.property("$name", d.title);
    b.property("$limits.left", "0").property("$limits.top", "0");
    b.property("$limits.right", "720").property("$limits.bottom", "540");
    add_symbols(b, d);

    // The building's outline grows with i so that drawings differ in size and picture.
    const int16_t right = static_cast<int16_t>(400 + (i % 9) * 30),
                  bottom = static_cast<int16_t>(300 + (i % 5) * 40);
    // With right from 400 to 640 and bottom from 300 to 460, the outline and the label at bottom +
    // 30 stay inside the 720 by 540 limits.
    size_t walls = b.segment("WALLS", 3, 1);
    b.add(walls, {lattr16(kColor, 0), lattr16(kLineWeight, 2), lline(40, 40, right, 40),
                  lline(right, 40, right, bottom), lline(right, bottom, 40, bottom),
                  lline(40, bottom, 40, 40), lattr16(kLineWeight, 1), lline(200, 40, 200, bottom)});
    // Adds i % 40 short strokes along the left wall, none when i is a multiple of 40. The
    // remainder keeps y between 44 and bottom - 7, so no stroke reaches the lower wall.
    for (int k = 0; k < i % 40; ++k) {
        int16_t y = static_cast<int16_t>(44 + (k * 7) % (bottom - 50));
        b.add(walls, lline(44, y, 60, y));
    }
    // Four doors in a row take the four quarter turns, starting at i % 4: for i = 5 they are 90,
    // 180, 270 and 0.
    for (int k = 0; k < 4; ++k)
        b.add(walls, linstance(static_cast<int16_t>(80 + 90 * k), static_cast<int16_t>(bottom - 40),
                               static_cast<int16_t>(90 * ((i + k) % 4)), "DOOR"));
    d.layers.push_back("WALLS");

    size_t rooms = b.segment("ROOMS", 3);
    b.add(rooms, {lattr16(kColor, 1), lattr16(kTextHeight, 14), lattr16(kTextWidth, 9)});
    for (int k = 0; k < 3; ++k) {
        // Steps of 7 through 12 names give three different rooms per plan. For i = 5 the indexes
        // are 1, 8 and 3, so the texts are "KITCHEN 200", "CLASSROOM 201" and "CHEMISTRY LAB 202".
        std::string room = kRooms[(i * 5 + k * 7) % kRoomCount];
        room += " " + std::to_string(100 * floor + k);
        b.add(rooms, ltext(static_cast<int16_t>(60 + 150 * k), 120, room));
        d.texts.push_back(room);
    }
    std::string label = "PLAN " + std::to_string(i);
    b.add(rooms, ltext(40, static_cast<int16_t>(bottom + 30), label));
    d.texts.push_back(label);
    d.layers.push_back("ROOMS");

    if (i % 4 == 0) {
        size_t furniture = b.segment("FURNITURE", 3);
        for (int k = 0; k < 3; ++k)
            b.add(furniture, linstance(static_cast<int16_t>(230 + 60 * k), 200,
                                       static_cast<int16_t>(k * 90), "DESK"));
        d.layers.push_back("FURNITURE");
    }
    return d;
}

} // namespace

std::vector<ArchiveDrawing> write_catalog_archive(const std::string& root, int count) {
    std::vector<ArchiveDrawing> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes;
        ArchiveDrawing d;
        if (i == 0) {
            // A link record pointing at itself in the middle of layer L.
            bytes = link_from_middle([](uint32_t at) { return at; });
            d.path = "a/damaged/broken.drw";
            d.layers = {"L"};
            d.symbols = {"S"};
            d.damaged = true;
        } else if (i == 1) {
            LegacyBuilder b;
            b.property("$name", "Caf\xE9 plan");
            d.title = "Caf\xE9 plan";
            size_t l = b.segment("ROOMS", 3);
            b.add(l,
                  {lattr16(kTextHeight, 20), ltext(20, 40, "Caf\xE9 12"), lline(0, 0, 200, 100)});
            d.texts = {"Caf\xE9 12"};
            d.layers = {"ROOMS"};
            bytes = b.build();
            d.path = "c/odd/cafe.drw";
        } else if (i == 2) {
            LegacyBuilder b;
            b.property("$name", kMarkupTitle);
            d.title = kMarkupTitle;
            size_t sym = b.segment(kMarkupSymbol, 4);
            b.add(sym, lline(0, 0, 10, 10));
            size_t l = b.segment(kMarkupLayer, 3);
            b.add(l, {lattr16(kTextHeight, 16), ltext(10, 30, kMarkupText),
                      ltext(10, 60, kMarkupTitle), lline(0, 0, 300, 200),
                      linstance(100, 100, 90, kMarkupSymbol)});
            d.texts = {kMarkupText, kMarkupTitle};
            d.layers = {kMarkupLayer};
            d.symbols = {kMarkupSymbol};
            bytes = b.build();
            d.path = kMarkupFile;
        } else {
            d.legacy_v03 = i % 5 == 0;
            LegacyBuilder b(d.legacy_v03 ? LegacyVersion::V03 : LegacyVersion::V10);
            d = plan(i, b);
            // Set again because the assignment from plan() replaced the whole record, including
            // the flag that chose the builder's version above.
            d.legacy_v03 = i % 5 == 0;
            bytes = b.build();
            // Plans 4, 7 and 10 land in b, and 5, 8 and 11 in c. The tests pick drawings by index
            // and count on these folders.
            const char* folder = i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c";
            char name[32];
            std::snprintf(name, sizeof name, "plan-%04d.drw", i);
            d.path = std::string(folder) + "/" + kBuildings[i % 6] + "-" +
                     std::to_string(1970 + (i * 7) % 40) + "/" + name;
        }
        // Taken from the path, so the special drawings with their fixed paths get the right folder
        // too; this needs folder names of one letter.
        d.folder = d.path.substr(0, 1);
        std::filesystem::path file = std::filesystem::path(root) / d.path;
        std::filesystem::create_directories(file.parent_path());
        write_bytes(file.string(), bytes);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace dft
