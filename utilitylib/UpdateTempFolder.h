#pragma once
// The update's work folder "tmp" of the program folder, where the client downloads the update package and
// the updater unpacks it, backs up the installation and keeps its journal. Both open it only here, so that
// neither works through a folder that is not the program's own.

#include <string>

#include "utilitylib/UtilityExport.h"

// The work folder "tmp" of a program folder, opened once and then worked through its descriptor. The program
// folder is opened from "/" one folder at a time and "tmp" inside it, never through a link; each folder on
// the way must be root's or the user's and writable by nobody else, or sticky, and "tmp" itself root's or
// the user's and writable by nobody else: otherwise someone else could put their own folder, or a link, in
// its place. Everything in it is then named through the open descriptor ("/proc/self/fd/N/..."), so what is
// put at "tmp" after it was opened is never worked through. Any thread; one object is used by one at a time.
class ZORV_UTILITY_API CUpdateTempFolder {
public:
    enum class WhenMissing { kMake, kFail };

    CUpdateTempFolder() = default;
    ~CUpdateTempFolder();
    CUpdateTempFolder(const CUpdateTempFolder&) = delete;
    CUpdateTempFolder& operator=(const CUpdateTempFolder&) = delete;

    // Opens "tmp" of `programFolder` (an absolute path, with or without its trailing separator), making it
    // for the user when missing and `missing` says so. False, and nothing open, when it is no such folder.
    [[nodiscard]] bool Open(const std::wstring& programFolder, WhenMissing missing);
    bool IsOpen() const { return m_Folder >= 0; }
    // The open folder's descriptor; -1 when none is open.
    int Descriptor() const { return m_Folder; }
    // The path of the entry `name` of the open folder (with a trailing separator when `name` ends with one),
    // resolved through its descriptor; "" when none is open.
    std::wstring PathOf(const std::wstring& name) const;
    void Close();

private:
    int m_Folder = -1;
};
