/*
 * Applies an update package to the installation and keeps a journal, so an interrupted run can
 * later be finished or undone. On its own thread the worker unpacks the package into the temporary
 * folder's KivUpdate and backs up, into Back, each installed file the package replaces. It then
 * writes the journal, places the new files, marks the journal done and clears both folders; a
 * failed copy restores from Back instead. A run started with finishJournal reads the journal and
 * either clears up or rolls back. Progress goes to the notify window as posted messages, and
 * FileOperation calls beforeFileOperation before each change on disk.
 */
#include "updater/UnZipUpdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "loghelper/LogHelper.h"
#include "platform/duilib/UIZip.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/Paths.h"
#include "updater/UpdaterLog.h"
#include "updater/UpdaterMessages.h"
#include "utilitylib/FileOps.h"

namespace {

constexpr wchar_t kTag[] = L"CUnZipUpdate";
// Checked at every depth by BackUpDir and CopyUpdateDirectory, so a package entry of this name is
// never backed up or placed.
constexpr wchar_t kSkipped[] = L"KivUpdate.exe";
// Prefix of the temporary names LinkOver creates. RemoveCopyTemporaries deletes files that carry
// it after a failed or interrupted copy.
constexpr wchar_t kCopyTemporary[] = L".vesk-copy-";
constexpr wchar_t kPackageName[] = L"ZorvUpdate.zip";
// First line of every journal; Read refuses a file that does not begin with it.
constexpr char kJournalHead[] = "vesk-update-journal 1";

enum class Kind { kFile, kFolder, kLink, kOther };

struct Entry {
    std::wstring name;
    Kind kind;
};

template <typename... Args>
void LogError(const wchar_t* format, Args... args) {
    if (CLogHelper* log = UpdaterLog()) {
        log->Error(kTag, format, args...);
    }
}

Kind KindOf(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) {
        return Kind::kLink;
    }
    if (S_ISDIR(info.st_mode)) {
        return Kind::kFolder;
    }
    return S_ISREG(info.st_mode) ? Kind::kFile : Kind::kOther;
}

// What stands at `path`, links taken as themselves; false when nothing does.
bool KindAt(const std::wstring& path, Kind& kind) {
    // lstat, so a link reports as kLink and is never followed to its target.
    struct stat info {};
    if (::lstat(winapi::ToNativePath(path).c_str(), &info) != 0) {
        return false;
    }
    kind = KindOf(info);
    return true;
}

bool IsFolder(const std::wstring& path) {
    Kind kind;
    return KindAt(path, kind) && kind == Kind::kFolder;
}

bool IsFile(const std::wstring& path) {
    Kind kind;
    return KindAt(path, kind) && kind == Kind::kFile;
}

std::wstring WithoutSeparator(std::wstring path) {
    // A lone "/" is kept, so the root never becomes empty.
    while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) {
        path.pop_back();
    }
    return path;
}

// The entries of a folder in name order, each as itself (a link is a link); false when it cannot be listed,
// also when the folder itself is a link.
bool List(const std::wstring& folder, std::vector<Entry>& entries) {
    entries.clear();
    // Opened without its trailing separator: after one the system follows a link whatever O_NOFOLLOW says.
    const int handle = ::open(winapi::ToNativePath(WithoutSeparator(folder)).c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return false;
    }
    DIR* listing = ::fdopendir(handle);
    if (listing == nullptr) {
        ::close(handle);
        return false;
    }
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        Kind kind = Kind::kOther;
        switch (item->d_type) {
            case DT_REG:
                kind = Kind::kFile;
                break;
            case DT_DIR:
                kind = Kind::kFolder;
                break;
            case DT_LNK:
                kind = Kind::kLink;
                break;
            case DT_UNKNOWN: {
                // Not every file system tells the type in its listing.
                struct stat info {};
                // Asked through the open folder's descriptor without following links, so the kind
                // matches what lstat would give. An entry that vanished after the listing is
                // skipped.
                if (::fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                kind = KindOf(info);
                break;
            }
            default:
                break;
        }
        // Devices, sockets and similar entries are kept as kOther; BackUpDir, CopyUpdateDirectory
        // and RollBack act only on files and folders.
        entries.push_back({winapi::Utf8ToWide(name), kind});
    }
    ::closedir(listing);
    // Sorted so that each walk visits entries in one fixed order, whatever order the file system
    // lists them in.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) {
        return folder + name;
    }
    return folder + L"/" + name;
}

// The same folder by name (without case), or the same folder whatever it is named by: the work folders are
// named through the temporary folder's descriptor, the installation by its path.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    // Names are compared first, without case: "/opt/G/Tmp" and "/opt/g/tmp/" match. Otherwise both
    // must be real folders, not links, with the same device and inode.
    const std::wstring x = WithoutSeparator(winapi::FromNativePath(winapi::ToNativePath(a)));
    const std::wstring y = WithoutSeparator(winapi::FromNativePath(winapi::ToNativePath(b)));
    if (x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](wchar_t p, wchar_t q) {
            return std::towlower(static_cast<wint_t>(p)) == std::towlower(static_cast<wint_t>(q));
        })) {
        return true;
    }
    struct stat first {};
    struct stat second {};
    return ::lstat(winapi::ToNativePath(x).c_str(), &first) == 0 && S_ISDIR(first.st_mode) &&
           ::lstat(winapi::ToNativePath(y).c_str(), &second) == 0 && S_ISDIR(second.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool MakeFolder(const std::wstring& path) {
    // A folder that already exists counts as made.
    return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE || IsFolder(path);
}

bool CopyOver(const std::wstring& from, const std::wstring& to) {
    // Written beside the target and renamed over it, with the source's mode.
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Six letters or digits for a temporary name.
std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the terminator, so the top index is 61 for the 62 letters and digits.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string suffix(6, 'A');
    for (char& letter : suffix) {
        letter = kLetters[pick(random)];
    }
    return suffix;
}

enum class Placed { kDone, kFailed, kCannotLink };

// Gives the regular file `from` the further name `to`, replacing what `to` names as a copy does: through a
// temporary name beside it renamed over it, so that `to` is never missing or half there, and never over a
// folder or a link to one. Both names then stand for the same bytes, mode and times; that is sound only
// while neither is written in place, and the work here only ever renames over a name. kCannotLink when
// the file system cannot give the file another name there (another file system, too many names, no right
// to): the caller copies.
Placed LinkOver(const std::wstring& from, const std::wstring& to) {
    const std::string source = winapi::ToNativePath(from);
    const std::string target = winapi::ToNativePath(to);
    struct stat info {};
    // stat follows links, so a link to a folder is refused as well.
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Placed::kFailed;
    }
    const std::string folder = Parent(target) + "/";
    std::string temporary;
    // EEXIST means only that the random name is taken, so another is tried. Any other error, or a
    // 102nd clash, gives kCannotLink and the caller copies.
    for (int attempt = 0;; ++attempt) {
        temporary = folder + winapi::WideToUtf8(kCopyTemporary) + RandomSuffix();
        if (::link(source.c_str(), temporary.c_str()) == 0) {
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            return Placed::kCannotLink;
        }
    }
    // rename swaps the target in one step. On failure the temporary name is removed so nothing is
    // left beside the target.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Placed::kFailed;
    }
    return Placed::kDone;
}

// The back-up of an installed file: a further name of the same file where the file system allows one (the
// copy and the roll-back only ever rename over installed names, so its bytes stay the old version's), else a
// copy.
bool BackUpFile(const std::wstring& installed, const std::wstring& saved) {
    // link fails when saved already exists; the copy that follows then overwrites it.
    if (::link(winapi::ToNativePath(installed).c_str(), winapi::ToNativePath(saved).c_str()) == 0) {
        return true;
    }
    return CopyOver(installed, saved);
}

// Depth first below `folder`, links taken as themselves: `onFile` for each entry that is no folder,
// `afterEntry` (when given) once each entry is done, a folder once its whole tree is, and `afterFolder` (when
// given) for each folder whose entries were walked, `folder` last. A folder that cannot be listed is passed
// over whole.
void WalkTree(const std::wstring& folder,
              const std::function<void(const std::wstring&, const Entry&)>& onFile,
              const std::function<void()>& afterEntry,
              const std::function<void(const std::wstring&)>& afterFolder) {
    // A folder that cannot be listed gets no callbacks at all, not even afterFolder.
    std::vector<Entry> entries;
    if (!List(folder, entries)) {
        return;
    }
    for (const Entry& entry : entries) {
        const std::wstring path = Join(folder, entry.name);
        if (entry.kind == Kind::kFolder) {
            WalkTree(path, onFile, afterEntry, afterFolder);
        } else {
            onFile(path, entry);
        }
        if (afterEntry) {
            afterEntry();
        }
    }
    if (afterFolder) {
        afterFolder(folder);
    }
}

}  // namespace

// ---- journal ----

bool UpdateJournal::ReadIn(const std::wstring& programFolder, UpdateJournal& journal) {
    // kFail opens only an existing temporary folder, so looking for a journal never creates one.
    CUpdateTempFolder temp;
    return temp.Open(programFolder, CUpdateTempFolder::WhenMissing::kFail) &&
           Read(temp.PathOf(kName), journal);
}

bool UpdateJournal::Read(const std::wstring& path, UpdateJournal& journal) {
    std::ifstream input(winapi::ToNativePath(path), std::ios::binary);
    if (!input) {
        return false;
    }
    std::string head;
    std::string stage;
    std::string local;
    std::string update;
    std::string end;
    // Five lines: the head, the stage, the two versions as UTF-8, then "end". A file without its
    // "end" line is taken as cut short and refused.
    if (!std::getline(input, head) || head != kJournalHead || !std::getline(input, stage) ||
        !std::getline(input, local) || !std::getline(input, update) || !std::getline(input, end) ||
        end != "end") {
        return false;
    }
    if (stage != "copy" && stage != "done") {
        return false;
    }
    journal.stage = stage == "copy" ? Stage::kCopy : Stage::kDone;
    journal.localVersion = winapi::Utf8ToWide(local);
    journal.updateVersion = winapi::Utf8ToWide(update);
    return true;
}

bool UpdateJournal::Write(const std::wstring& path) const {
    const std::string native = winapi::ToNativePath(path);
    // Written under a fresh mkostemp name beside the journal, flushed, then renamed over it. A
    // reader finds either the old journal or the whole new one, never part of one.
    std::string temporary = native + ".XXXXXX";
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    std::ostringstream text;
    text << kJournalHead << '\n'
         << (stage == Stage::kCopy ? "copy" : "done") << '\n'
         << winapi::WideToUtf8(localVersion) << '\n'
         << winapi::WideToUtf8(updateVersion) << '\n'
         << "end\n";
    const std::string bytes = text.str();
    bool ok =
        ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(file) == 0;
    // close always runs, even after a failed write, and its own failure also fails the whole
    // write.
    ok = ::close(file) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), native.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself survives only once the folder is on disk.
    const size_t slash = native.rfind('/');
    // A journal path without a slash lies in the current folder, so "." is the folder that is
    // flushed.
    const int folder = ::open(slash == std::string::npos ? "." : native.substr(0, slash).c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool UpdateJournal::Remove(const std::wstring& path) {
    // A journal that is already gone counts as removed.
    return ::unlink(winapi::ToNativePath(path).c_str()) == 0 || errno == ENOENT;
}

// ---- the worker ----

CUnZipUpdate::CUnZipUpdate() {
    // Every path the worker uses is built from the folder that is current at construction.
    wchar_t folder[1024] = {};
    FileOps::GetCurrentDir(folder);
    programFolder = folder;
}

CUnZipUpdate::~CUnZipUpdate() {
    Stop();
}

bool CUnZipUpdate::Start(bool finishJournal, const std::wstring& localVersion,
                         const std::wstring& updateVersion) {
    // One thread per object: while a thread handle is held, Start returns false, even after that
    // thread has ended, until Stop closes the handle.
    if (hThread != nullptr) {
        return false;
    }
    m_FinishJournal = finishJournal;
    m_LocalVersion = localVersion;
    m_UpdateVersion = updateVersion;
    // Set before the thread starts, so BackUpDir never sees it false at its beginning.
    running = true;
    hThread = ::CreateThread(nullptr, 0, &CUnZipUpdate::ThreadProc, this, 0, nullptr);
    if (hThread == nullptr) {
        running = false;
        return false;
    }
    return true;
}

void CUnZipUpdate::Stop() {
    // Clears running and then waits without limit. Once the copy has begun the thread no longer
    // looks at running, so Stop blocks until the copy or roll-back ends.
    running = false;
    if (hThread != nullptr) {
        ::WaitForSingleObject(hThread, INFINITE);
        ::CloseHandle(hThread);
        hThread = nullptr;
    }
}

DWORD WINAPI CUnZipUpdate::ThreadProc(LPVOID record) {
    auto* update = static_cast<CUnZipUpdate*>(record);
    // The mode chosen at Start decides whether this run updates or only acts on an earlier
    // journal.
    if (update->m_FinishJournal) {
        update->FinishJournal();
    } else {
        update->StartUpdate();
    }
    return 0;
}

void CUnZipUpdate::FileOperation() {
    if (beforeFileOperation) {
        beforeFileOperation();
    }
}

void CUnZipUpdate::Post(UINT message, WPARAM wParam) {
    // With no notify window, progress and results are simply not sent.
    if (notify != nullptr) {
        ::PostMessageW(notify, message, wParam, 0);
    }
}

bool CUnZipUpdate::OpenTempFolder(CUpdateTempFolder::WhenMissing missing) {
    if (!m_Temp.Open(programFolder, missing)) {
        LogError(L"OpenTempFolder failed: %s", Join(programFolder, L"tmp").c_str());
        return false;
    }
    // All three paths come from the open folder: its root, KivUpdate/ for the unpacked package and
    // Back/ for the saved files.
    tempFolder = m_Temp.PathOf(L"");
    unzipFolder = m_Temp.PathOf(L"KivUpdate/");
    backupFolder = m_Temp.PathOf(L"Back/");
    return true;
}

bool CUnZipUpdate::PrepareUpdateDir() {
    // Both work folders are emptied and remade, so files from an earlier run never mix into this
    // one. The chain stops at the first step that fails.
    return OpenTempFolder(CUpdateTempFolder::WhenMissing::kMake) &&
           FileOps::DeleteDirectory(unzipFolder.c_str(), true) == 1 &&
           FileOps::MakeSureDirExist(unzipFolder.c_str()) == 1 &&
           FileOps::DeleteDirectory(backupFolder.c_str(), true) == 1 &&
           FileOps::MakeSureDirExist(backupFolder.c_str()) == 1;
}

bool CUnZipUpdate::StartUpdate() {
    if (!PrepareUpdateDir()) {
        LogError(L"StartUpdate failed: %s", L"PrepareUpdateDir");
        Post(WM_UPDATE_UNZIP_FAILED);
        return false;
    }
    // packagePath must name a regular file; a link to one is refused by IsFile.
    if (!IsFile(packagePath) || !UnZipFile(packagePath, unzipFolder)) {
        Post(WM_UPDATE_UNZIP_FAILED);
        LogError(L"UnZipFile failed: %s", L"StartUpdate");
        return false;
    }
    const std::wstring installation = programFolder;
    UpdateJournal journal;
    journal.localVersion = m_LocalVersion;
    journal.updateVersion = m_UpdateVersion;
    const std::wstring journalPath = m_Temp.PathOf(UpdateJournal::kName);
    // The journal is written only after BackUpDir returns true. A failure of either stops before
    // any installed file is touched.
    if (!BackUpDir(unzipFolder, installation, backupFolder) ||
        (FileOperation(), !journal.Write(journalPath))) {
        Post(WM_UPDATE_BACKUP_FAILED);
        LogError(L"BackUpDir failed: %s", L"StartUpdate");
        return false;
    }
    // From here the installation changes: the copy or the roll-back runs to its end, whatever running says.
    if (CopyUpdateDirectory(unzipFolder, installation)) {
        journal.stage = UpdateJournal::Stage::kDone;
        // Not written: a later finish rolls back from the whole back-up, which is still sound.
        FileOperation();
        if (!journal.Write(journalPath)) {
            LogError(L"StartUpdate failed: %s", L"UpdateJournal");
        }
        // Back is cleared first, then KivUpdate, and only after the done stage was written or its
        // failed write logged.
        DeleteUpdateFiles(backupFolder);
        DeleteUpdateFiles(unzipFolder);
        Post(WM_UPDATE_SUCCEEDED);
        return true;
    }
    // LinkOver's temporary names are removed before the roll-back, so only real names remain in
    // the installation.
    RemoveCopyTemporaries(installation);
    RollBackAndReport();
    return false;
}

void CUnZipUpdate::RollBackAndReport() {
    std::vector<Entry> entries;
    // The posted count is the number of top-level entries in Back, or 0 when Back cannot be
    // listed.
    WPARAM count = 0;
    if (List(backupFolder, entries)) {
        count = entries.size();
    }
    Post(WM_UPDATE_ROLLBACK_BEGIN, count);
    if (RollBack(backupFolder, programFolder)) {
        Post(WM_UPDATE_ROLLBACK_DONE);
    } else {
        Post(WM_UPDATE_ROLLBACK_FAILED);
    }
}

void CUnZipUpdate::FinishJournal() {
    UpdateJournal journal;
    // A missing temporary folder or an unreadable journal is reported as a failed roll-back
    // without touching the installation.
    if (!OpenTempFolder(CUpdateTempFolder::WhenMissing::kFail) ||
        !UpdateJournal::Read(m_Temp.PathOf(UpdateJournal::kName), journal)) {
        Post(WM_UPDATE_ROLLBACK_FAILED);
        return;
    }
    // Leftover temporaries from an interrupted copy are cleared in both stages before anything
    // else is done.
    RemoveCopyTemporaries(programFolder);
    if (journal.stage == UpdateJournal::Stage::kDone) {
        DeleteUpdateFiles(backupFolder);
        DeleteUpdateFiles(unzipFolder);
        Post(WM_UPDATE_SUCCEEDED);
        return;
    }
    RollBackAndReport();
}

void CUnZipUpdate::RemoveCopyTemporaries(const std::wstring& folder) {
    WalkTree(
        folder,
        [this](const std::wstring& path, const Entry& entry) {
            // Only regular files whose names start with the prefix are removed.
            if (entry.kind == Kind::kFile && entry.name.rfind(kCopyTemporary, 0) == 0) {
                FileOperation();
                ::DeleteFileW(path.c_str());
            }
        },
        nullptr, nullptr);
}

bool CUnZipUpdate::RemoveInstalledPackage() {
    if (!m_Temp.IsOpen() && !m_Temp.Open(programFolder, CUpdateTempFolder::WhenMissing::kFail)) {
        return false;
    }
    // An empty packagePath stands for the package's default name in the temporary folder.
    const std::string package =
        winapi::ToNativePath(packagePath.empty() ? m_Temp.PathOf(kPackageName) : packagePath);
    const size_t slash = package.rfind('/');
    // A path that has no folder part, or that ends in '/', names no file here and is refused.
    if (slash == std::string::npos || slash + 1 == package.size()) {
        return false;
    }
    // The package's folder must be the temporary folder itself, however the path spells it.
    struct stat own {};
    struct stat named {};
    const std::string name = package.substr(slash + 1);
    // The folder is matched by device and inode against the open descriptor, and the file is then
    // removed by name relative to that descriptor. The file removed therefore lies in that very
    // folder, however the path spells it.
    bool removed = ::fstat(m_Temp.Descriptor(), &own) == 0 && ::stat(Parent(package).c_str(), &named) == 0 &&
                   own.st_dev == named.st_dev && own.st_ino == named.st_ino;
    if (removed) {
        removed = ::unlinkat(m_Temp.Descriptor(), name.c_str(), 0) == 0;
        // A package that is already gone is not logged, but the result is still false.
        if (!removed && errno != ENOENT) {
            LogError(L"RemoveInstalledPackage failed: %s", winapi::Utf8ToWide(package).c_str());
        }
    }
    return removed;
}

bool CUnZipUpdate::RemoveJournal() {
    if (!m_Temp.IsOpen() && !m_Temp.Open(programFolder, CUpdateTempFolder::WhenMissing::kFail)) {
        return false;
    }
    // A missing journal counts as removed.
    return ::unlinkat(m_Temp.Descriptor(), winapi::WideToUtf8(UpdateJournal::kName).c_str(), 0) == 0 ||
           errno == ENOENT;
}

bool CUnZipUpdate::IsSafeEntryName(const std::wstring& name, const std::wstring& destination,
                                   std::wstring& relative) {
    relative.clear();
    // Absolute names and drive-letter names such as "C:x" are refused outright.
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || (name.size() >= 2 && name[1] == L':')) {
        return false;
    }
    std::vector<std::wstring> parts;
    std::wstring part;
    // Runs one step past the end so the last part is closed too. Both kinds of slash split parts.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == L'/' || name[i] == L'\\') {
            // ".." anywhere refuses the name, while "." and empty parts are dropped: "a//./b"
            // becomes "a/b".
            if (part == L"..") {
                return false;
            }
            if (!part.empty() && part != L".") {
                // Each part is limited to NAME_MAX bytes in its UTF-8 form, which can be longer
                // than its character count.
                if (winapi::WideToUtf8(part).size() > NAME_MAX) {
                    return false;
                }
                parts.push_back(part);
            }
            part.clear();
        } else if (name[i] == L'\0') {
            // A null character inside the name refuses it.
            return false;
        } else {
            part += name[i];
        }
    }
    // A name made only of separators and dots leaves no part and is refused.
    if (parts.empty()) {
        return false;
    }
    for (const std::wstring& each : parts) {
        relative += relative.empty() ? each : L"/" + each;
    }
    // The whole path must be one the system can name, temporaries beside it included.
    return winapi::ToNativePath(Join(destination, relative)).size() + 32 < PATH_MAX;
}

bool CUnZipUpdate::UnZipFile(const std::wstring& package, const std::wstring& destination) {
    if (!IsFile(package)) {
        return false;
    }
    DuiLib::HZIP zip = DuiLib::OpenZip(package.c_str());
    if (zip == nullptr) {
        return false;
    }
    DuiLib::ZIPENTRYW whole;
    // Index -1 asks about the whole archive, and its index field then holds the number of entries.
    if (DuiLib::GetZipItem(zip, -1, &whole) != DuiLib::ZR_OK) {
        DuiLib::CloseZip(zip);
        return false;
    }
    const int count = whole.index;
    // Every name first: a package that could write anywhere else is refused before anything is written.
    std::vector<std::wstring> targets;
    for (int i = 0; i < count; ++i) {
        DuiLib::ZIPENTRYW entry;
        std::wstring relative;
        // Only entries marked as a plain folder or as an archive file are allowed; any other entry
        // refuses the whole package.
        if (DuiLib::GetZipItem(zip, i, &entry) != DuiLib::ZR_OK ||
            (entry.attr != FILE_ATTRIBUTE_DIRECTORY && entry.attr != FILE_ATTRIBUTE_ARCHIVE) ||
            !IsSafeEntryName(entry.name, destination, relative)) {
            LogError(L"UnzipItem failed: %s", entry.name.c_str());
            DuiLib::CloseZip(zip);
            return false;
        }
        targets.push_back(Join(destination, relative));
    }
    // Announces five steps per entry, so 12 entries give 60. Each WM_UPDATE_STEP posted here and
    // by the later walks counts toward that total.
    Post(WM_UPDATE_UNZIP_BEGIN, static_cast<WPARAM>(5) * static_cast<WPARAM>(count));
    for (int i = 0; i < count; ++i) {
        DuiLib::ZIPENTRYW entry;
        if (DuiLib::GetZipItem(zip, i, &entry) != DuiLib::ZR_OK) {
            DuiLib::CloseZip(zip);
            return false;
        }
        const std::wstring& target = targets[static_cast<size_t>(i)];
        if (entry.attr == FILE_ATTRIBUTE_DIRECTORY) {
            // An existing folder is left as it is; otherwise it and any missing parents are made.
            if (!IsFolder(target) && FileOps::MakeSureDirExist((target + L"/").c_str()) != 1) {
                LogError(L"CreateDirectory failed: %s", target.c_str());
                DuiLib::CloseZip(zip);
                return false;
            }
        } else if ((FileOperation(), FileOps::MakeSureDirExist(target.c_str()) != 1) ||
                   DuiLib::UnzipItem(zip, i, target.c_str()) != DuiLib::ZR_OK) {
            LogError(L"UnzipItem failed: %s", target.c_str());
            DuiLib::CloseZip(zip);
            return false;
        }
        Post(WM_UPDATE_STEP);
    }
    DuiLib::CloseZip(zip);
    return true;
}

bool CUnZipUpdate::BackUpDir(const std::wstring& source, const std::wstring& installation,
                             const std::wstring& backup) {
    std::vector<Entry> entries;
    if (!IsFolder(source) || !List(source, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (!running) {
            // Stopped before the back-up is whole: nothing may be copied over the installation.
            return false;
        }
        if (entry.name == kSkipped) {
            continue;
        }
        // An empty installation stands for a folder the installation lacks, or holds as a link (never
        // followed): nothing below it is backed up, but its entries still count as steps.
        const std::wstring installed = installation.empty() ? std::wstring() : Join(installation, entry.name);
        const std::wstring saved = Join(backup, entry.name);
        if (entry.kind == Kind::kFile) {
            // Only an installed regular file is saved. A file the installation lacks has nothing
            // to restore, so a roll-back leaves the new one in place.
            if (!installed.empty() && IsFile(installed) && (FileOperation(), !BackUpFile(installed, saved))) {
                LogError(L"BackUpDir failed: %s:%s", L"CopyFile", installed.c_str());
                return false;
            }
        } else if (entry.kind == Kind::kFolder &&
                   (installed.empty() || !SameFolder(installed, backupFolder))) {
            // Reached only when the installed match is not Back itself, so the back-up never
            // copies into its own tree.
            if (!installed.empty() && IsFolder(installed)) {
                FileOperation();
                if (!MakeFolder(saved)) {
                    LogError(L"BackUpDir failed: %s:%s", L"CreateDirectory", installed.c_str());
                    return false;
                }
                if (!BackUpDir(Join(source, entry.name), installed, saved)) {
                    return false;
                }
            } else if (!BackUpDir(Join(source, entry.name), std::wstring(), saved)) {
                return false;
            }
        }
        // Posted for every entry, including skipped ones and files with nothing to save, so the
        // step count does not depend on what is installed.
        Post(WM_UPDATE_STEP);
    }
    return true;
}

bool CUnZipUpdate::CopyUpdateDirectory(const std::wstring& source, const std::wstring& destination,
                                       bool separateCopies) {
    std::vector<Entry> entries;
    if (!List(source, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.name == kSkipped) {
            continue;
        }
        const std::wstring from = Join(source, entry.name);
        const std::wstring to = Join(destination, entry.name);
        if (entry.kind == Kind::kFolder) {
            // A package folder that is the destination itself is not copied into itself.
            if (!SameFolder(from, destination)) {
                if (!IsFolder(to) && (FileOperation(), ::CreateDirectoryW(to.c_str(), nullptr) == FALSE)) {
                    LogError(L"CopyUpdateDirectory failed: %s:%s", L"CreateDirectory", to.c_str());
                    return false;
                }
                if (!CopyUpdateDirectory(from, to, separateCopies)) {
                    return false;
                }
            }
        } else if (entry.kind == Kind::kFile) {
            FileOperation();
            // Normally the file is linked under a temporary name and renamed over the target.
            // separateCopies forces a copy; RollBack uses it so that restored files share no name
            // with Back.
            const Placed placed = separateCopies ? Placed::kCannotLink : LinkOver(from, to);
            // kFailed ends the copy; kCannotLink falls back to CopyOver.
            if (placed == Placed::kFailed || (placed == Placed::kCannotLink && !CopyOver(from, to))) {
                LogError(L"CopyUpdateDirectory failed: %s:%s", L"CopyFile", from.c_str());
                return false;
            }
        }
        Post(WM_UPDATE_STEP);
    }
    return true;
}

void CUnZipUpdate::DeleteUpdateFiles(const std::wstring& folder) {
    WalkTree(
        folder,
        [this](const std::wstring& path, const Entry&) {
            // A failed delete is logged and the walk goes on to the next entry.
            if ((FileOperation(), ::DeleteFileW(path.c_str()) == FALSE)) {
                LogError(L"DeleteUpdateFiles failed: %s:%s", L"DeleteFile", path.c_str());
            }
        },
        [this] { Post(WM_UPDATE_STEP); },
        [this](const std::wstring& walked) {
            // Removed only after its entries were walked; a folder that still holds something is
            // left, and its failure is not reported.
            FileOperation();
            ::RemoveDirectoryW(walked.c_str());
        });
}

bool CUnZipUpdate::RollBack(const std::wstring& backup, const std::wstring& installation) {
    std::vector<Entry> entries;
    if (!List(backup, entries)) {
        return false;
    }
    for (const Entry& entry : entries) {
        const std::wstring from = Join(backup, entry.name);
        const std::wstring to = Join(installation, entry.name);
        // Folders are restored with separate copies, and files are copied back directly. Links and
        // other kinds in Back are passed over but still count as a step.
        if (entry.kind == Kind::kFolder) {
            if (!SameFolder(from, installation)) {
                if (!IsFolder(to) && (FileOperation(), ::CreateDirectoryW(to.c_str(), nullptr) == FALSE)) {
                    LogError(L"RollBack failed: %s:%s", L"CreateDirectory", to.c_str());
                    return false;
                }
                if (!CopyUpdateDirectory(from, to, true)) {
                    LogError(L"RollBack failed: %s:%s", L"CopyUpdateDirectory", from.c_str());
                    return false;
                }
            }
        } else if (entry.kind == Kind::kFile && (FileOperation(), !CopyOver(from, to))) {
            LogError(L"RollBack failed: %s:%s", L"CopyFile", from.c_str());
            return false;
        }
        Post(WM_UPDATE_STEP);
    }
    return true;
}
