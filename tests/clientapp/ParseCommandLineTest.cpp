// The client's own switches: which command lines turn automatic login off, with the tokens "-R" and
// "-UpdateVersion" take as their values, quotes and repeated blanks.

#include <gtest/gtest.h>

#include <string>

#include "client/app/ProcessApp.h"
#include "platform/winapi/CodePage.h"

namespace {

struct Case {
    const wchar_t* commandLine;
    bool autoLogin;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << winapi::WideToUtf8(c.commandLine);
}

class ParseCommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(ParseCommandLineTest, AutomaticLoginFollowsTheSwitches) {
    StartOptions options;
    EXPECT_TRUE(ParseCommandLine(options, GetParam().commandLine));
    EXPECT_EQ(options.autoLogin, GetParam().autoLogin) << std::wstring(GetParam().commandLine).c_str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    testing::Values(Case{L"-R Restart", true}, Case{L"-R Restart -CanNotAutoLogin", false},
                    Case{L"/canNOTautologin", false}, Case{L"-CANNOTAUTOLOGIN", false},
                    // A switch that is some other switch's value does nothing.
                    Case{L"-R -CanNotAutoLogin", true}, Case{L"-UpdateVersion -CanNotAutoLogin", true},
                    Case{L"-UpdateVersion 1.2.3 -CanNotAutoLogin", false},
                    // A quoted value with blanks is one token.
                    Case{L"-R \"a b\" -CanNotAutoLogin", false}, Case{L"-R \"a -CanNotAutoLogin\"", true},
                    // Two blanks give an empty token, which is the value.
                    Case{L"-R  -CanNotAutoLogin", false},
                    // Last token, no switch mark, another name.
                    Case{L"-R", true}, Case{L"-CanNotAutoLogin", false}, Case{L"CanNotAutoLogin", true},
                    Case{L"-CanNotAutoLoginNow", true}, Case{L"--CanNotAutoLogin", true}));

TEST(ParseCommandLineEmptyTest, AnEmptyLineChangesNothing) {
    StartOptions options;
    options.autoLogin = false;
    EXPECT_FALSE(ParseCommandLine(options, L""));
    EXPECT_FALSE(options.autoLogin);
}

}  // namespace
