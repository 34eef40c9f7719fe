// The registry of the stand-in: keys and values in the user's store file, and the Run key as XDG
// autostart entries. Every case points XDG_DATA_HOME and XDG_CONFIG_HOME at folders of its own.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Registry.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::EnvOverride;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// Path of the Run key. Values written under it, under either root, become autostart entries in
// XDG_CONFIG_HOME/autostart instead of records in the store file, as the Run tests below check.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Converts UTF-8 to the wide text the W functions take, so a program path built as std::string can
// be written and then compared with what is read back.
std::wstring Wide(const std::string& text) {
    return winapi::Utf8ToWide(text);
}

// Writes text as a value of the given type and counts its terminating wide NUL, so L"y" gives (1 +
// 1) * sizeof(wchar_t) bytes. The type argument lets the refusal cases send wide text as
// REG_DWORD.
LSTATUS SetText(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The text of a value, or the status when it cannot be read.
std::wstring QueryText(HKEY key, const wchar_t* name, LSTATUS* status) {
    // The first query passes no buffer and only learns the size in bytes. A missing value or a bad
    // handle ends here, with that status and empty text.
    DWORD size = 0;
    *status = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
    if (*status != ERROR_SUCCESS) {
        return {};
    }
    // The buffer holds one wide character more than the reported size, all zero, so the text ends
    // in NUL even when the stored bytes do not. Reading buffer.data() as a C string then stops at
    // the first NUL. The second call's status is left in *status for the caller to check.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    *status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    return buffer.data();
}

class RegistryTest : public ::testing::Test {
protected:
    // The store file under the case's XDG_DATA_HOME. The tests check its mode, that damaged
    // contents stay as they are, and that Run values never create it.
    std::string StorePath() const { return m_temp.Path() + "/data/vesk-registry/registry.txt"; }
    std::string EntryPath(const std::string& name) const {
        return m_temp.Path() + "/config/autostart/" + name + ".desktop";
    }

    // Declared before the two overrides because members are built in declaration order: both
    // overrides use m_temp.Path(), and they are torn down before the folder.
    TempFolder m_temp{"/tmp/vesk-registrytest"};
    EnvOverride m_data{"XDG_DATA_HOME", (m_temp.Path() + "/data").c_str()};
    EnvOverride m_config{"XDG_CONFIG_HOME", (m_temp.Path() + "/config").c_str()};
};

// ---------------------------------------------------------------------------------------------
// The store

TEST_F(RegistryTest, KeysMustBeCreatedBeforeTheyOpen) {
    HKEY key = nullptr;
    // With no key created yet, opening fails with ERROR_FILE_NOT_FOUND instead of making the key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vesk\\Test", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vesk\\Test", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Different case and forward slashes still reach the same key, as REG_OPENED_EXISTING_KEY
    // shows.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software/vesk/TEST", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    // Parents were created with it; the other root is a different place.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VESK", 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY child = nullptr;
    // A subkey name is resolved relative to an opened key, not only relative to a root.
    EXPECT_EQ(RegOpenKeyExW(key, L"test", 0, KEY_READ, &child), ERROR_SUCCESS);
    RegCloseKey(child);
    RegCloseKey(key);
    // The same path under HKEY_CURRENT_USER does not exist, so each root keeps its own tree.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vesk\\Test", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    struct stat info {};
    ASSERT_EQ(stat(StorePath().c_str(), &info), 0);
    // The store can be read and written only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, ValuesKeepTheirBytesAndType) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Tolvane", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A folder stored as UTF-8 bytes with its terminator, as the installer's helper writes it.
    const std::string folder = "C:\\Tolvane\\游戏\t%1\n";
    // The size passed is folder.size() + 1 bytes of UTF-8 with its NUL, not wide text. The value
    // must come back byte for byte, including its tab, percent sign, newline and non-ASCII bytes.
    ASSERT_EQ(RegSetValueExW(key, L"TolvaneKivDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>(folder.size() + 1)),
              ERROR_SUCCESS);
    const DWORD number = 0x01020304;
    // A value name with a tab and a percent sign, read back further down under a name with
    // different case.
    ASSERT_EQ(RegSetValueExW(key, L"Odd\tname %", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof(number)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Tolvane", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // A query with no data buffer reports only the type and the size. The lower-case name finds
    // the value as well.
    ASSERT_EQ(RegQueryValueExW(key, L"tolvanekivdir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, folder.size() + 1);
    std::vector<char> small(4, 'x');
    DWORD smallSize = static_cast<DWORD>(small.size());
    // A 4-byte buffer is too small, so the call fails with ERROR_MORE_DATA. It sets smallSize to
    // the full size needed and leaves the buffer untouched, so the buffer still reads "xxxx".
    EXPECT_EQ(RegQueryValueExW(key, L"TolvaneKivDir", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(small.data()), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, folder.size() + 1);
    EXPECT_EQ(std::string(small.data(), small.size()), "xxxx");
    std::vector<char> buffer(size);
    ASSERT_EQ(RegQueryValueExW(key, L"TolvaneKivDir", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(buffer.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), folder);

    DWORD read = 0;
    size = sizeof(read);
    ASSERT_EQ(RegQueryValueExW(key, L"ODD\tNAME %", nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);

    // Deleting removes only this value. A second delete and a query both find nothing, while the
    // DWORD value is still there.
    EXPECT_EQ(RegDeleteValueW(key, L"TolvaneKivDir"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, L"TolvaneKivDir", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L"TolvaneKivDir"), ERROR_FILE_NOT_FOUND);
    size = sizeof(read);
    EXPECT_EQ(RegQueryValueExW(key, L"Odd\tname %", nullptr, nullptr, reinterpret_cast<LPBYTE>(&read), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ADamagedStoreIsNeverOverwritten) {
    const std::string damaged = "K\tnot a number\t%zz\nsomething else\n";
    WriteBytes(StorePath(), damaged);
    HKEY key = nullptr;
    // When the store does not parse, both create and open fail with ERROR_BADKEY, and the file
    // keeps its bytes instead of being rewritten with the new key.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vesk", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_BADKEY);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vesk", 0, KEY_READ, &key), ERROR_BADKEY);
    EXPECT_EQ(ReadBytes(StorePath()), damaged);
}

TEST_F(RegistryTest, HandlesThatAreNotOpenAreRefused) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Vesk", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // After the close the handle is gone: closing it again, querying through it and writing
    // through it all give ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetText(key, L"x", L"y"), ERROR_INVALID_HANDLE);
    // An open with no place to put the result key is refused.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // Closing a predefined root succeeds, unlike a handle that is closed twice.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// The Run key

TEST_F(RegistryTest, RunValueIsAnAutostartEntryWithTheProgramQuoted) {
    // A program whose path holds every character the Exec rules treat specially.
    const std::string program = m_temp.Path() + "/my $prog %u \"q\" `b`";
    WriteBytes(program, "#!/bin/sh\n");
    HKEY run = nullptr;
    // The Run key opens without being created first, and KEY_WOW64_32KEY is accepted with it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_WRITE | KEY_WOW64_32KEY, &run),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(run, L"TolvaneKiv", Wide(program)), ERROR_SUCCESS);

    const std::string entry = ReadBytes(EntryPath("TolvaneKiv"));
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=TolvaneKiv\n"), std::string::npos) << entry;
    // This is a raw string, so the entry must hold the path in double quotes, with two backslashes
    // before each $, " and `, and with %u doubled to %%u.
    const std::string exec = "Exec=\"" + m_temp.Path() + R"(/my \\$prog %%u \\"q\\" \\`b\\`")" + "\n";
    EXPECT_NE(entry.find(exec), std::string::npos) << entry;

    LSTATUS status = 0;
    // Reading the value back gives the program path as it was written, not the Exec text of the
    // entry.
    EXPECT_EQ(QueryText(run, L"TolvaneKiv", &status), Wide(program));
    EXPECT_EQ(status, ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteValueW(run, L"TolvaneKiv"), ERROR_SUCCESS);
    // Deleting the value removes the entry file. A second delete and a query then both report
    // ERROR_FILE_NOT_FOUND.
    EXPECT_NE(access(EntryPath("TolvaneKiv").c_str(), F_OK), 0);
    EXPECT_EQ(RegDeleteValueW(run, L"TolvaneKiv"), ERROR_FILE_NOT_FOUND);
    QueryText(run, L"TolvaneKiv", &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    RegCloseKey(run);
    // Nothing of the Run key went to the store.
    EXPECT_NE(access(StorePath().c_str(), F_OK), 0);
}

TEST_F(RegistryTest, RunValueWithArgumentsIsSplitByTheWindowsRules) {
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, &run), ERROR_SUCCESS);
    // The quoted part is one argument despite its space, and -R and Restart follow as two more.
    ASSERT_EQ(SetText(run, L"Vesk Client", L"\"C:\\Tolvane\\Vesk Client.exe\" -R Restart"), ERROR_SUCCESS);
    const std::string entry = ReadBytes(EntryPath("Vesk Client"));
    // The path on drive C: is mapped below HomeFolder(), its backslashes become slashes, and each
    // of the three arguments gets its own quotes.
    const std::string exec =
        "Exec=\"" + winapi::HomeFolder() + "/Tolvane/Vesk Client.exe\" \"-R\" \"Restart\"\n";
    EXPECT_NE(entry.find(exec), std::string::npos) << entry;
    EXPECT_EQ(RegDeleteValueW(run, L"Vesk Client"), ERROR_SUCCESS);
    RegCloseKey(run);
}

TEST_F(RegistryTest, RunValuesThatCannotBeEntriesAreRefused) {
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, &run), ERROR_SUCCESS);
    struct Case {
        const wchar_t* name;
        std::wstring text;
        DWORD type;
    };
    // The cases are names with a path separator, names that are "..", empty or hold a line break,
    // text that would add a line to the entry, empty text, and a non-string type. Each must fail
    // with ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {L"../escape", L"/bin/true", REG_SZ},
        {L"a\\b", L"/bin/true", REG_SZ},
        {L"..", L"/bin/true", REG_SZ},
        {L"", L"/bin/true", REG_SZ},
        {L"line\nbreak", L"/bin/true", REG_SZ},
        {L"ok", L"/bin/true\n[Desktop Entry]", REG_SZ},
        {L"ok", L"", REG_SZ},
        {L"ok", L"/bin/true", REG_DWORD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetText(run, c.name, c.text, c.type), ERROR_INVALID_PARAMETER)
            << winapi::WideToUtf8(c.name);
    }
    // No entry was written for the "ok" cases, and no escape.desktop appeared in the case's
    // folder.
    EXPECT_NE(access((m_temp.Path() + "/config/autostart/ok.desktop").c_str(), F_OK), 0);
    EXPECT_NE(access((m_temp.Path() + "/escape.desktop").c_str(), F_OK), 0);
    RegCloseKey(run);
}

}  // namespace
