#pragma once
// CUnZipUpdate: the updater's file work, on a thread of its own. It unpacks the package into
// "tmp\KivUpdate\", backs up every installed file the package replaces into "tmp\Back\", copies the unpacked
// tree over the installation, deletes both work folders, and restores the back-up when copying fails. It
// reports every step and the outcome to the notify window with the posted messages of UpdaterMessages.h.
//
// Whatever stops it, the next start finds a whole installation: once the back-up is complete, and before the
// first installed file changes, a journal ("tmp\UpdateJournal") records both versions. Every file written
// into the installation lands beside its target and is renamed over it. The journal says "copy" while the
// installation may be mixed (finishing it rolls back) and "done" once it is wholly new (finishing it only
// removes the work folders); the window removes it once "ZorvConfig.fig" names the version on disk.
//
// Bytes are written once, when unpacking: where the file system allows, the back-up is a further name of
// each installed file and the copy gives each unpacked file its installed name the same way (then renames
// it over the old one). Nothing here writes a file in place, so the back-up keeps the old bytes; the
// roll-back makes real copies.
//
// Package entries are checked before anything is written: "\" separates like "/"; an absolute name, a drive
// letter, a ".." component, a link, an entry neither file nor folder, or a path longer than the system can
// name refuses the whole package. Walks never follow links. Entries named "KivUpdate.exe" are unpacked but
// never backed up or copied.
//
// The work folders, the journal and the back-up live in "tmp", opened once and worked through its descriptor
// (CUpdateTempFolder). When "tmp" is not the updater's own folder (a link, or a folder someone else may
// change), the update fails before anything is unpacked (WM_UPDATE_UNZIP_FAILED) and a journal is not
// finished (WM_UPDATE_ROLLBACK_FAILED): nothing there or in the installation changes.
//
// Threads: the owner fills the record, then Start runs the work on a new thread; the thread only reads the
// record and posts. The running flag is read between the back-up walk's entries: cleared there, the back-up
// fails and nothing installed changed. Once the journal is written, the copy or roll-back is finished first.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Sync.h"
#include "utilitylib/UpdateTempFolder.h"

struct UpdateJournal {
    enum class Stage { kCopy, kDone };
    Stage stage = Stage::kCopy;
    std::wstring localVersion;
    std::wstring updateVersion;

    // The name of the journal in the work folder "tmp".
    static constexpr wchar_t kName[] = L"UpdateJournal";
    // The journal in the work folder "tmp" of `programFolder` (CUpdateTempFolder); false when there is none,
    // it cannot be read whole, or "tmp" is not the updater's own folder.
    static bool ReadIn(const std::wstring& programFolder, UpdateJournal& journal);
    // The journal at `path`; false when there is none or it cannot be read whole.
    static bool Read(const std::wstring& path, UpdateJournal& journal);
    // Written beside its place, flushed to disk and renamed over it; false on any failure.
    bool Write(const std::wstring& path) const;
    static bool Remove(const std::wstring& path);
};

class CUnZipUpdate {
public:
    // The program folder of the updater's own executable.
    CUnZipUpdate();
    ~CUnZipUpdate();
    CUnZipUpdate(const CUnZipUpdate&) = delete;
    CUnZipUpdate& operator=(const CUnZipUpdate&) = delete;

    // Owner's thread: starts the thread on StartUpdate, or on FinishJournal when `finishJournal`. False when
    // it could not be started.
    bool Start(bool finishJournal, const std::wstring& localVersion, const std::wstring& updateVersion);
    // Owner's thread: clears running and waits without limit for the thread.
    void Stop();

    // The whole update; its outcome is posted.
    bool StartUpdate();
    // Finishes the work a journal in the program folder records (a roll-back, or the clean-up after a whole
    // copy), removing copy temporaries a kill left in the installation; its outcome is posted as an update's.
    void FinishJournal();

    bool PrepareUpdateDir();
    bool UnZipFile(const std::wstring& package, const std::wstring& destination);
    bool BackUpDir(const std::wstring& source, const std::wstring& installation, const std::wstring& backup);
    // Unpacked files are placed as further names of themselves, never written twice; `separateCopies` (the
    // roll-back) copies them instead, so that the back-up stays apart from what the next client writes.
    bool CopyUpdateDirectory(const std::wstring& source, const std::wstring& destination,
                             bool separateCopies = false);
    void DeleteUpdateFiles(const std::wstring& folder);
    bool RollBack(const std::wstring& backup, const std::wstring& installation);
    // Once the update is installed and recorded: removes the installed package (the package path, or the
    // update library's "tmp\ZorvUpdate.zip" when the work finished a journal) when it lies directly in the
    // temporary folder; a package elsewhere is not the updater's to remove. False when it stays.
    bool RemoveInstalledPackage();
    // Once the outcome is recorded: removes the journal from the temporary folder. True when none is left
    // there; false when it stays or the temporary folder is not the updater's own.
    bool RemoveJournal();

    // Whether a stored entry name may be unpacked below `destination`; `relative` receives the name with "/"
    // separators and no empty or "." components.
    static bool IsSafeEntryName(const std::wstring& name, const std::wstring& destination,
                                std::wstring& relative);

    HANDLE hThread = nullptr;
    std::atomic<bool> running{false};
    HWND notify = nullptr;
    std::wstring packagePath;
    // The program folder with its trailing separator.
    std::wstring programFolder;
    // Once the work opened the temporary folder: it, and the unpack and back-up folders in it, as paths
    // through its descriptor.
    std::wstring tempFolder;
    std::wstring unzipFolder;
    std::wstring backupFolder;
    // Called on the worker before each operation that writes or removes a file or folder (tests stop the
    // work there to see what a kill would leave); empty: nothing.
    std::function<void()> beforeFileOperation;

private:
    void FileOperation();
    static DWORD WINAPI ThreadProc(LPVOID record);
    void Post(UINT message, WPARAM wParam = 0);
    void RollBackAndReport();
    void RemoveCopyTemporaries(const std::wstring& folder);
    // Opens the temporary folder for a run of the work and names the work folders in it; false when it is
    // not the updater's own folder (logged).
    bool OpenTempFolder(CUpdateTempFolder::WhenMissing missing);

    CUpdateTempFolder m_Temp;

    bool m_FinishJournal = false;
    std::wstring m_LocalVersion;
    std::wstring m_UpdateVersion;
};
