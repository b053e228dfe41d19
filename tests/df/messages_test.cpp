// Tests of what a program embedding the library meets around the store: the error texts, the
// replaceable message handler and the empty-rectangle test.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "df/df_internal.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace {

TEST(ErrorText, EveryCodeTheLibrarySetsHasItsOwnText) {
    const int32_t codes[] = {DF_ERR_NONE,           DF_ERR_NULL_ARG,       DF_ERR_NO_MEMORY,
                             DF_ERR_FILE_ACCESS,    DF_ERR_READ,           DF_ERR_NOT_DRAWING,
                             DF_ERR_BAD_HANDLE,     DF_ERR_NAME_TOO_LONG,  DF_ERR_VALUE_TOO_LONG,
                             DF_ERR_NO_PROPERTY,    DF_ERR_NEEDS_CONVERSION};
    std::string unknown = DF_ErrorText(-1);
    EXPECT_EQ(unknown, "Unknown error");
    EXPECT_EQ(DF_ErrorText(2), unknown); // a gap between the codes
    EXPECT_EQ(DF_ErrorText(21), unknown);
    std::set<std::string> seen;
    for (int32_t code : codes) {
        std::string text = DF_ErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, unknown) << code;
        EXPECT_TRUE(seen.insert(text).second) << "code " << code << " shares its text";
    }
    EXPECT_EQ(std::string(DF_ErrorText(DF_ERR_NO_MEMORY)), "Out of memory");
}

struct Collected {
    std::vector<std::string> lines;
};

void collect(const char* title, const char* text, void* context) {
    static_cast<Collected*>(context)->lines.push_back(std::string(title) + " | " + text);
}

TEST(MessageHandler, ReceivesTheReportsAndNullRestoresStandardError) {
    dft::TempDir tmp;
    std::vector<uint8_t> not_a_drawing(2048, 'x');
    Collected got;
    DF_SetMessageHandler(collect, &got);
    EXPECT_EQ(DF_OpenFromMemory("x.drw", not_a_drawing.data(), not_a_drawing.size()), nullptr);
    EXPECT_EQ(DF_Create(nullptr, "t"), 0); // no report: the error code says it
    EXPECT_EQ(got.lines,
              std::vector<std::string>{"DF Error | Drawing File needs to be converted to 2.0"});

    DF_SetMessageHandler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DF_OpenFromMemory("x.drw", not_a_drawing.data(), not_a_drawing.size()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DF Error: Drawing File needs to be converted to 2.0\n");
    EXPECT_EQ(got.lines.size(), 1u); // the replaced handler is not called any more
}

TEST(MessageHandler, ATestSinkAndAProgramHandlerReplaceEachOther) {
    std::vector<uint8_t> not_a_drawing(2048, 'x');
    Collected got;
    DF_SetMessageHandler(collect, &got);
    {
        dft::MessageLog log; // takes the reports while it lives
        DF_OpenFromMemory("x.drw", not_a_drawing.data(), not_a_drawing.size());
        EXPECT_EQ(log.lines().size(), 1u);
    }
    EXPECT_TRUE(got.lines.empty());
    DF_SetMessageHandler(nullptr, nullptr);
}

// One handler for the whole process: reports of every thread reach it, but for a thread that
// gathers its own (as a conversion does), whose reports go to that thread's sink alone.
TEST(MessageHandler, ReportsOfOtherThreadsReachTheProgramsHandler) {
    std::vector<uint8_t> not_a_drawing(2048, 'x');
    Collected got;
    DF_SetMessageHandler(collect, &got);
    std::thread worker([&] {
        DF_OpenFromMemory("x.drw", not_a_drawing.data(), not_a_drawing.size());
    });
    worker.join();
    EXPECT_EQ(got.lines,
              std::vector<std::string>{"DF Error | Drawing File needs to be converted to 2.0"});
    std::vector<std::string> own;
    std::thread gathering([&] {
        pf_set_message_sink([&own](const char* title, const char*) { own.push_back(title); });
        DF_OpenFromMemory("x.drw", not_a_drawing.data(), not_a_drawing.size());
        pf_set_message_sink({});
    });
    gathering.join();
    EXPECT_EQ(own, std::vector<std::string>{"DF Error"});
    EXPECT_EQ(got.lines.size(), 1u);
    DF_SetMessageHandler(nullptr, nullptr);
}

TEST(Rect, IsEmptyOnlyForTheEmptyRectangle) {
    DF_Rect e;
    DF_RectSetEmpty(&e);
    EXPECT_EQ(DF_RectIsEmpty(&e), 1);
    EXPECT_EQ(DF_RectIsEmpty(nullptr), 0);
    // Any one side measured makes it a box; so does a union with a degenerate box.
    for (int side = 0; side < 4; ++side) {
        DF_Rect r = e;
        int32_t* f[] = {&r.left, &r.top, &r.right, &r.bottom};
        *f[side] = 0;
        EXPECT_EQ(DF_RectIsEmpty(&r), 0) << side;
    }
    DF_Rect point{7, 7, 7, 7};
    DF_RectUnion(&e, &point);
    EXPECT_EQ(DF_RectIsEmpty(&e), 0);
}

} // namespace
