// CSystemOperate: start with the session (autostart entries), the machine's address, ending
// program-folder processes by name, the version queries, and RunExecute through the shell. Each
// case has its own XDG folders; the processes it ends are copies of a small system program that it
// starts itself.

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Sync.h"
#include "tests/support/ForwardingPage.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/SystemOperate.h"

namespace {

using testsupport::EnvOverride;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

constexpr DWORD kLongWait = 30000;
constexpr auto kAwaitLimit = std::chrono::seconds(30);

std::wstring Wide(const std::string& text) {
    return winapi::Utf8ToWide(text);
}

bool AwaitFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> SplitNul(const std::string& content) {
    std::vector<std::string> parts;
    std::istringstream in(content);
    for (std::string part; std::getline(in, part, '\0');) {
        parts.push_back(part);
    }
    return parts;
}

class SystemOperateTest : public ::testing::Test {
protected:
    // A script that writes its arguments, one per NUL, to `record` (whole, by a rename).
    std::string WriteRecorder(const std::string& name, const std::string& record) {
        const std::string script = m_temp.Path() + "/" + name;
        WriteBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                               ".part'\nmv '" + record + ".part' '" + record + "'\n");
        chmod(script.c_str(), 0700);
        return script;
    }

    TempFolder m_temp{"/tmp/vesk-systemoperatetest"};
    EnvOverride m_data{"XDG_DATA_HOME", (m_temp.Path() + "/data").c_str()};
    EnvOverride m_config{"XDG_CONFIG_HOME", (m_temp.Path() + "/config").c_str()};
};

// ---------------------------------------------------------------------------------------------
// Start with the session

TEST_F(SystemOperateTest, AutostartOnOffAndOffAgain) {
    const std::string entry = m_temp.Path() + "/config/autostart/TolvaneKiv.desktop";
    ASSERT_TRUE(CSystemOperate::StartupRun());
    const std::string content = ReadBytes(entry);
    const std::string program = winapi::WideToUtf8(winapi::ProgramPath());
    EXPECT_NE(content.find("\nExec=\"" + program + "\"\n"), std::string::npos) << content;

    // Switching it on again rewrites the same entry.
    ASSERT_TRUE(CSystemOperate::StartupRun());
    EXPECT_EQ(ReadBytes(entry), content);

    EXPECT_TRUE(CSystemOperate::DeleteStartupRun());
    EXPECT_NE(access(entry.c_str(), F_OK), 0);
    // Off when it is off already is not a failure.
    EXPECT_TRUE(CSystemOperate::DeleteStartupRun());
}

TEST_F(SystemOperateTest, AutostartFailsWhenTheEntryCannotBeWritten) {
    // The autostart folder's place is taken by a file.
    WriteBytes(m_temp.Path() + "/config/autostart", "not a folder");
    EXPECT_FALSE(CSystemOperate::StartupRun());
}

// ---------------------------------------------------------------------------------------------
// Ending processes by name

// A copy of a small program that waits (sleep), started with a handle the test keeps.
class WaitingCopy {
public:
    explicit WaitingCopy(const std::string& path) : m_path(path) {
        std::error_code error;
        std::filesystem::copy_file("/bin/sleep", m_path, std::filesystem::copy_options::overwrite_existing,
                                   error);
        std::wstring line = winapi::QuoteProgramName(Wide(m_path)) + L" 600";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (!error && !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &m_info)) {
            m_info = PROCESS_INFORMATION{};
        }
    }
    ~WaitingCopy() {
        if (m_info.hProcess != nullptr) {
            TerminateProcess(m_info.hProcess, 1);
            WaitForSingleObject(m_info.hProcess, kLongWait);
            CloseHandle(m_info.hProcess);
            CloseHandle(m_info.hThread);
        }
        std::remove(m_path.c_str());
    }
    WaitingCopy(const WaitingCopy&) = delete;
    WaitingCopy& operator=(const WaitingCopy&) = delete;

    HANDLE Process() const { return m_info.hProcess; }

private:
    std::string m_path;
    PROCESS_INFORMATION m_info{};
};

TEST_F(SystemOperateTest, KillProcessFromNameEndsOnlyProgramFolderProcessesOfThatName) {
    const std::string programFolder = winapi::WideToUtf8(winapi::ProgramFolder());
    WaitingCopy inProgramFolder(programFolder + "VeskKillTarget");
    WaitingCopy elsewhere(m_temp.Path() + "/VeskKillTarget");
    WaitingCopy otherName(programFolder + "VeskKillBystander");
    ASSERT_NE(inProgramFolder.Process(), nullptr);
    ASSERT_NE(elsewhere.Process(), nullptr);
    ASSERT_NE(otherName.Process(), nullptr);

    // Named as the client names it: in another case and with ".exe".
    EXPECT_TRUE(CSystemOperate::KillProcessFromName(L"VESKKILLTARGET.exe"));
    ASSERT_EQ(WaitForSingleObject(inProgramFolder.Process(), kLongWait), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(inProgramFolder.Process(), &code));
    EXPECT_EQ(code, 0u);
    // The others were never signalled (a killed process would be gone well within this time).
    EXPECT_EQ(WaitForSingleObject(elsewhere.Process(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(otherName.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // No process of the name: still true.
    EXPECT_TRUE(CSystemOperate::KillProcessFromName(L"NoSuchProgramAnywhere.exe"));
    EXPECT_TRUE(CSystemOperate::KillProcessFromName(L""));
    EXPECT_EQ(WaitForSingleObject(otherName.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// ---------------------------------------------------------------------------------------------
// Versions and the address

TEST_F(SystemOperateTest, VersionQueriesFollowTheRegistry) {
    wchar_t version[64] = L"unchanged";
    // No browser control and no Flash here: their keys do not exist.
    EXPECT_FALSE(CSystemOperate::GetIeVersion(version));
    EXPECT_FALSE(CSystemOperate::GetFlashVersion(version));
    EXPECT_STREQ(version, L"unchanged");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The key without the value: true and an empty text.
    EXPECT_TRUE(CSystemOperate::GetIeVersion(version));
    EXPECT_STREQ(version, L"");

    auto setVersion = [&](const std::wstring& text) {
        return RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    ASSERT_EQ(setVersion(L"11.0.19041.1"), ERROR_SUCCESS);
    EXPECT_TRUE(CSystemOperate::GetIeVersion(version));
    EXPECT_STREQ(version, L"11.0.19041.1");
    ASSERT_EQ(setVersion(std::wstring(31, L'9')), ERROR_SUCCESS);
    EXPECT_TRUE(CSystemOperate::GetIeVersion(version));
    EXPECT_EQ(std::wstring(version), std::wstring(31, L'9'));
    // Longer than 31 characters: refused.
    ASSERT_EQ(setVersion(std::wstring(32, L'9')), ERROR_SUCCESS);
    EXPECT_FALSE(CSystemOperate::GetIeVersion(version));
    RegCloseKey(key);
}

TEST_F(SystemOperateTest, IPAddressIsAnIPv4AddressOfThisMachine) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const bool resolvable = getaddrinfo(host, nullptr, &hints, &list) == 0;
    if (list != nullptr) {
        freeaddrinfo(list);
    }

    wchar_t address[16] = {};
    ASSERT_EQ(CSystemOperate::GetIPAddress(address), resolvable);
    if (!resolvable) {
        return;
    }
    const std::string text = winapi::WideToUtf8(address);
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
    // A loopback address only when the machine has no other.
    const std::vector<std::string> local = winapi::LocalIPv4Addresses();
    if (text.rfind("127.", 0) == 0) {
        EXPECT_TRUE(local.empty() || local.front().rfind("127.", 0) == 0) << text;
    }
    EXPECT_FALSE(CSystemOperate::GetIPAddress(nullptr));
}

// ---------------------------------------------------------------------------------------------
// RunExecute

TEST_F(SystemOperateTest, RunExecuteStartsAProgramWithItsParameters) {
    const std::string record = m_temp.Path() + "/args";
    const std::string program = WriteRecorder("VeskClearCache", record);
    // The client names it with ".exe"; here the program has no suffix.
    EXPECT_TRUE(CSystemOperate::RunExecute(nullptr, Wide(program + ".exe").c_str(),
                                           L"TolvaneClient \"a b\" $HOME;x"));
    ASSERT_TRUE(AwaitFile(record));
    EXPECT_EQ(SplitNul(ReadBytes(record)), (std::vector<std::string>{"TolvaneClient", "a b", "$HOME;x"}));
}

TEST_F(SystemOperateTest, RunExecuteHandsAddressesToTheOpener) {
    const std::string record = m_temp.Path() + "/opened";
    EnvOverride opener("VESK_OPENER", WriteRecorder("opener", record).c_str());
    EXPECT_TRUE(CSystemOperate::RunExecute(nullptr, L"https://example.com/page?a=1&b=2", L"ignored"));
    ASSERT_TRUE(AwaitFile(record));
    // An address with a query reaches the opener as a private page that forwards to it.
    const std::vector<std::string> opened = SplitNul(ReadBytes(record));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(testsupport::ReachedAddress(opened[0]),
              std::optional<std::string>("https://example.com/page?a=1&b=2"));
}

TEST_F(SystemOperateTest, RunExecuteReportsFailures) {
    EnvOverride opener("VESK_OPENER", (m_temp.Path() + "/no-opener").c_str());
    EXPECT_FALSE(CSystemOperate::RunExecute(nullptr, Wide(m_temp.Path() + "/VeskMissing.exe").c_str(), L"x"));
    EXPECT_FALSE(CSystemOperate::RunExecute(nullptr, L"file:///etc/passwd", nullptr));
    EXPECT_FALSE(CSystemOperate::RunExecute(nullptr, L"https://example.com/", nullptr));
    EXPECT_FALSE(CSystemOperate::RunExecute(nullptr, nullptr, nullptr));
}

}  // namespace
