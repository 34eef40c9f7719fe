// OutputDebugString: one line on standard error per call, texts converted from the ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/DebugOutput.h"

namespace {

std::string Captured(void (*write)()) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

TEST(DebugOutputTest, EachCallIsOneLine) {
    EXPECT_EQ(Captured([] {
                  OutputDebugStringA("first");
                  OutputDebugStringA("second\n");
                  OutputDebugStringW(L"\u4E2D\u6587");
                  OutputDebugStringA(nullptr);
                  OutputDebugStringW(nullptr);
              }),
              "first\nsecond\n\xE4\xB8\xAD\xE6\x96\x87\n");
}

TEST(DebugOutputTest, NarrowTextIsReadInTheAnsiCodePage) {
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    // "中文" in code page 936.
    const std::string written = Captured([] { OutputDebugStringA("\xD6\xD0\xCE\xC4"); });
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    EXPECT_EQ(written, "\xE4\xB8\xAD\xE6\x96\x87\n");
}

}  // namespace
