// The process's skin resource: a folder or a zip, as CPaintManagerUI's static functions set it up.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/duilib/Canvas.h"
#include "platform/duilib/Internal.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/Paths.h"

namespace DuiLib {

namespace {

// The skin resource settings shared by the process; every function below reaches them through
// LockState.
struct ResourceState {
    std::mutex lock;
    HINSTANCE instance = nullptr;
    HINSTANCE resourceDll = nullptr;
    CDuiString resourcePath;
    CDuiString currentPath;
    CDuiString zipName;
    // Only stored and returned by IsCachedResourceZip; nothing else here reads it.
    bool zipCached = false;
    int resourceType = UILIB_FILE;
    // The zip: its bytes when given from memory, and its entries once read (keys in lower case, "/").
    std::string zipBytes;
    bool zipFromMemory = false;
    bool zipRead = false;
    // After a failed read, zipRead stays true, so Locate does not read the zip again until
    // ForgetZip or SetResourcePath clears zipRead.
    bool zipFailed = false;
    std::map<std::string, std::string> entries;
    IRenderUI* renderer = nullptr;
};

detail::Locked<ResourceState> LockState() {
    // Allocated once and never deleted, so the state stays usable at any point in the process's
    // life.
    static ResourceState* state = new ResourceState();
    return detail::Locked<ResourceState>(*state);
}

// "\" and "/" alike; no "." segments, no leading separator.
std::string NormalizeEntry(const std::wstring& path) {
    std::string native = detail::Utf8(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    std::string result;
    std::istringstream parts(native);
    std::string part;
    // Only empty and "." segments are dropped, e.g. "\img\.\\ok.png" becomes "img/ok.png".
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (!result.empty()) {
            result += '/';
        }
        result += part;
    }
    return result;
}

std::string LowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) {
        // Only A to Z are lowered; the bytes of multibyte UTF-8 characters pass unchanged, so
        // non-ASCII names still have to match exactly.
        return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    });
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder path of `relative` under `folder`, matching each name without regard to case when the exact
// name is not there (skins are written on a system where names are compared so).
std::string FindInFolder(const std::string& folder, const std::string& relative) {
    std::string exact = folder + relative;
    // The exact name costs one stat; the folder walk below runs only when it fails.
    if (IsRegularFile(exact)) {
        return exact;
    }
    std::string current = folder;
    std::istringstream parts(relative);
    std::string part;
    bool first = true;
    // One segment at a time: each folder is opened and the first entry whose lowered name equals
    // the lowered segment is taken, e.g. "Img/OK.PNG" finds "img" and then "ok.png".
    while (std::getline(parts, part, '/')) {
        // An empty folder means the working folder.
        DIR* dir = ::opendir(current.empty() ? "." : current.c_str());
        if (!dir) {
            return std::string();
        }
        std::string match;
        while (dirent* entry = ::readdir(dir)) {
            if (LowerAscii(entry->d_name) == LowerAscii(part)) {
                match = entry->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (match.empty()) {
            return std::string();
        }
        // FolderOf's folder ends in "/", so the first match is appended directly and later ones
        // get a separator.
        current += (first || current.empty() || current.back() == '/' ? "" : "/") + match;
        first = false;
    }
    // The last segment may have matched a folder, which is not a file.
    return IsRegularFile(current) ? current : std::string();
}

std::string FolderOf(const ResourceState& state) {
    std::string folder = winapi::ToNativePath(state.resourcePath.Str());
    if (folder.empty()) {
        // An empty resource path falls back to the program folder; the trailing "/" lets relative
        // names be appended directly.
        folder = winapi::ToNativePath(winapi::ProgramFolder());
    }
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// Reads the zip's entries; the state's lock is held.
void ReadZip(ResourceState& state) {
    // Both flags are set up front, so every early return leaves the zip marked as read and failed.
    state.zipRead = true;
    state.zipFailed = true;
    state.entries.clear();
    archive* zip = archive_read_new();
    if (!zip) {
        return;
    }
    archive_read_support_format_zip(zip);
    int opened;
    std::string path;
    if (state.zipFromMemory) {
        opened = archive_read_open_memory(zip, state.zipBytes.data(), state.zipBytes.size());
        path = "(memory)";
    } else {
        path = winapi::ToNativePath(state.zipName.Str());
        // A relative zip name is taken under the resource folder, or under the program folder when
        // that is empty.
        if (path.empty() || path[0] != '/') {
            path = FolderOf(state) + path;
        }
        opened = archive_read_open_filename(zip, path.c_str(), 64 * 1024);
    }
    if (opened != ARCHIVE_OK) {
        detail::Log().error("cannot open the skin zip {}: {}", path,
                            archive_error_string(zip) ? archive_error_string(zip) : "");
        archive_read_free(zip);
        return;
    }
    archive_entry* entry = nullptr;
    int result;
    while ((result = archive_read_next_header(zip, &entry)) == ARCHIVE_OK) {
        // Folders and other non-regular entries are skipped without reading their data.
        if (archive_entry_filetype(entry) != AE_IFREG) {
            archive_read_data_skip(zip);
            continue;
        }
        const char* name = archive_entry_pathname(entry);
        std::string bytes;
        char buffer[64 * 1024];
        la_ssize_t got;
        while ((got = archive_read_data(zip, buffer, sizeof(buffer))) > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        }
        // The entry being read is not stored; entries read before it stay in the map.
        if (got < 0) {
            detail::Log().error("cannot read {} of the skin zip {}: {}", name ? name : "", path,
                                archive_error_string(zip) ? archive_error_string(zip) : "");
            break;
        }
        // Keys are normalized and lowered as Locate's lookups are, so "Img\OK.png" and
        // "img/ok.png" find the same entry; a repeated name replaces the earlier bytes.
        state.entries[LowerAscii(NormalizeEntry(detail::Wide(name ? name : "")))] = std::move(bytes);
    }
    // ARCHIVE_EOF is the normal end of the entries.
    if (result != ARCHIVE_EOF && result != ARCHIVE_OK) {
        detail::Log().error("the skin zip {} is damaged: {}", path,
                            archive_error_string(zip) ? archive_error_string(zip) : "");
    } else {
        state.zipFailed = false;
    }
    archive_read_free(zip);
}

bool UsesZip(const ResourceState& state) {
    // With neither a zip from memory nor a zip name, files come from the folder.
    return state.zipFromMemory || !state.zipName.IsEmpty();
}

// Drops the zip's bytes and entries; they are read again when next needed.
void ForgetZip(ResourceState& state) {
    // zipName and zipCached are left for the caller to set.
    state.zipFromMemory = false;
    state.zipBytes.clear();
    state.zipRead = false;
    state.entries.clear();
}

// Where a file of the resource is: its bytes among the zip's entries, or its path in the folder. The
// state's lock is held.
struct Located {
    // Points into state.entries, so it is only usable until ReadZip or ForgetZip clears the map;
    // ReadResourceFile copies the bytes while it still holds the state.
    const std::string* entry = nullptr;
    std::string file;
    bool Found() const { return entry || !file.empty(); }
};

Located Locate(ResourceState& state, LPCTSTR path) {
    Located located;
    if (!path) {
        return located;
    }
    const std::string entry = NormalizeEntry(path);
    // A null path, or one made only of separators and ".", finds nothing.
    if (entry.empty()) {
        return located;
    }
    const std::wstring wide(path);
    // An absolute path names a file the program wrote itself (a downloaded picture): it is read from the
    // disk whether or not the skin comes from a zip.
    if (!wide.empty() && wide[0] == L'/') {
        const std::string native = winapi::ToNativePath(wide);
        if (IsRegularFile(native)) {
            located.file = native;
        }
        return located;
    }
    // While a zip is in use, relative paths are looked up only among its entries, never in the
    // folder.
    if (UsesZip(state)) {
        if (!state.zipRead) {
            ReadZip(state);
        }
        auto it = state.entries.find(LowerAscii(entry));
        if (it != state.entries.end()) {
            located.entry = &it->second;
        }
        return located;
    }
    located.file = FindInFolder(FolderOf(state), entry);
    return located;
}

}  // namespace

HINSTANCE CPaintManagerUI::GetInstance() {
    return LockState()->instance;
}

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
    LockState()->instance = instance;
}

CDuiString CPaintManagerUI::GetInstancePath() {
    return CDuiString(winapi::ProgramFolder());
}

CDuiString CPaintManagerUI::GetCurrentPath() {
    return LockState()->currentPath;
}

void CPaintManagerUI::SetCurrentPath(LPCTSTR path) {
    LockState()->currentPath = path;
}

HINSTANCE CPaintManagerUI::GetResourceDll() {
    detail::Locked<ResourceState> state = LockState();
    // Without a resource DLL, the instance is answered.
    return state->resourceDll ? state->resourceDll : state->instance;
}

void CPaintManagerUI::SetResourceDll(HINSTANCE instance) {
    LockState()->resourceDll = instance;
}

const CDuiString& CPaintManagerUI::GetResourcePath() {
    // The reference is to the shared state, which is never freed, but a later SetResourcePath
    // changes what it holds.
    return LockState()->resourcePath;
}

void CPaintManagerUI::SetResourcePath(LPCTSTR path) {
    detail::ForgetPictures();
    detail::Locked<ResourceState> state = LockState();
    std::wstring folder(path ? path : L"");
    // A trailing separator is added, e.g. "skin" becomes "skin/", so names can be appended
    // directly.
    if (!folder.empty() && !winapi::IsPathSeparator(folder.back())) {
        folder += L'/';
    }
    state->resourcePath = folder;
    // A zip named by file may be relative to this path, so it is read again when next needed; a
    // zip given from memory keeps its entries.
    if (!state->zipFromMemory && !state->zipName.IsEmpty()) {
        state->zipRead = false;
    }
}

const CDuiString& CPaintManagerUI::GetResourceZip() {
    return LockState()->zipName;
}

bool CPaintManagerUI::IsCachedResourceZip() {
    return LockState()->zipCached;
}

void CPaintManagerUI::SetResourceZip(LPCTSTR zipName, bool cachedResZip) {
    detail::ForgetPictures();
    detail::Locked<ResourceState> state = LockState();
    state->zipName = zipName;
    state->zipCached = cachedResZip;
    ForgetZip(*state);
}

void CPaintManagerUI::SetResourceZip(LPVOID data, unsigned size) {
    detail::ForgetPictures();
    detail::Locked<ResourceState> state = LockState();
    state->zipName = L"";
    state->zipCached = true;
    ForgetZip(*state);
    // Null data leaves no zip in use, so files come from the folder; `size` is then ignored.
    state->zipFromMemory = data != nullptr;
    state->zipBytes.assign(static_cast<const char*>(data), data ? size : 0);
}

int CPaintManagerUI::GetResourceType() {
    return LockState()->resourceType;
}

void CPaintManagerUI::SetResourceType(int type) {
    LockState()->resourceType = type;
}

bool CPaintManagerUI::ReadResourceFile(LPCTSTR path, std::string* bytes) {
    if (!bytes) {
        return false;
    }
    detail::Locked<ResourceState> state = LockState();
    const Located located = Locate(*state, path);
    if (located.entry) {
        *bytes = *located.entry;
        return true;
    }
    if (located.file.empty()) {
        return false;
    }
    // The file is read while the state is still held.
    std::ifstream in(located.file, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool CPaintManagerUI::ResourceFileExists(LPCTSTR path) {
    detail::Locked<ResourceState> state = LockState();
    // Nothing is opened: an existing zip entry or regular file is enough.
    return Locate(*state, path).Found();
}

// The instance, the resource DLL and the renderer are kept; every other setting returns to its
// starting value.
void CPaintManagerUI::Term() {
    detail::ForgetPictures();
    detail::Locked<ResourceState> state = LockState();
    state->resourcePath = L"";
    state->currentPath = L"";
    state->zipName = L"";
    state->zipCached = false;
    ForgetZip(*state);
    state->resourceType = UILIB_FILE;
}

void CPaintManagerUI::SetRenderer(IRenderUI* renderer) {
    // Only the pointer is kept; nothing here deletes it.
    LockState()->renderer = renderer;
}

IRenderUI* CPaintManagerUI::GetRenderer() {
    return LockState()->renderer;
}

}  // namespace DuiLib
