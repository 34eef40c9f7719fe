/*
 * Implements the module, library, resource and environment functions on top of the dynamic loader,
 * the process environment and two resource stores. A resource handle is an address: either a
 * registered program resource's entry in a vector whose capacity is reserved once, or the single
 * SkinArchive object. LoadResource, LockResource and SizeofResource tell the two apart by
 * comparing addresses. FindResourceW records the archive file's current size; LoadResource reads
 * the whole file once under the archive lock, and from then on the kept bytes answer every later
 * call. The environment calls convert between wide strings and UTF-8 around setenv, unsetenv and
 * getenv.
 */
#include "platform/winapi/Modules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

namespace {

// Stands for the rich edit library: an address of this library's own, never a real module.
char g_richEditModule;

// The function-local static is set up once, on the first call, so every later comparison against
// the program module uses the same value.
HMODULE ProgramModule() {
    // The executable as the dynamic loader names it (taking it adds no reference worth keeping).
    static void* const handle = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<HMODULE>(handle);
}

// Lowercases both sides character by character and stops at the first NUL of either; the final
// test makes a prefix unequal, e.g. "ab" against "abc" stops with 0 against 'c' and returns false.
bool SameNoCase(LPCWSTR left, LPCWSTR right) {
    for (; *left && *right; ++left, ++right) {
        if (std::towlower(*left) != std::towlower(*right)) {
            return false;
        }
    }
    return *left == *right;
}

// The one resource: the skin archive.
struct SkinArchive {
    std::mutex lock;
    // Set only by LoadResource after a full read; once true, FindResourceW no longer overwrites
    // foundSize.
    bool loaded = false;
    std::vector<char> bytes;
    // Before loading, the file size FindResourceW measured; after loading, the number of bytes
    // read.
    DWORD foundSize = 0;
};

SkinArchive& Archive() {
    static SkinArchive* archive = new SkinArchive();  // resources live as long as the process
    return *archive;
}

constexpr WORD kSkinArchiveId = 135;
const wchar_t kSkinArchiveType[] = L"ZIPRES";

std::string ArchivePath() {
    return winapi::WideToUtf8(winapi::ProgramFolder()) + "Skin.zip";
}

// The archive object's own address, so it can never equal the address of a program resource entry.
HRSRC SkinArchiveHandle() {
    return reinterpret_cast<HRSRC>(&Archive());
}

// Resources compiled into the program (winapi::RegisterProgramResource); they live as long as the process.
struct ProgramResource {
    std::wstring type;
    WORD id;
    const void* data;
    DWORD size;
};

std::mutex g_programResourcesLock;
std::vector<ProgramResource>* g_programResources = new std::vector<ProgramResource>();

// Matches only an integer name with a string type, e.g. MAKEINTRESOURCEW(135) with L"ZIPRES"; a
// string name finds nothing. The first registered match wins.
const ProgramResource* FindProgramResource(LPCWSTR name, LPCWSTR type) {
    if (!IS_INTRESOURCE(name) || type == nullptr || IS_INTRESOURCE(type)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_programResourcesLock);
    for (const ProgramResource& resource : *g_programResources) {
        if (resource.id == reinterpret_cast<ULONG_PTR>(name) && SameNoCase(resource.type.c_str(), type)) {
            return &resource;
        }
    }
    return nullptr;
}

// Checks the address against each entry, so a pointer that is not a registered entry is never read
// as one.
bool IsProgramResource(const void* handle) {
    std::lock_guard<std::mutex> guard(g_programResourcesLock);
    for (const ProgramResource& resource : *g_programResources) {
        if (&resource == handle) {
            return true;
        }
    }
    return false;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) {
        return ProgramModule();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (fileName != nullptr && SameNoCase(fileName, L"Riched20.dll")) {
        return reinterpret_cast<HMODULE>(&g_richEditModule);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == reinterpret_cast<HMODULE>(&g_richEditModule)) {
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace winapi {

void RegisterProgramResource(LPCWSTR type, WORD id, const void* data, DWORD size) {
    std::lock_guard<std::mutex> guard(g_programResourcesLock);
    // Reserved up front so that a handle given out (an element's address) never moves.
    g_programResources->reserve(64);
    // A 65th registration is dropped without any error being reported.
    if (g_programResources->size() < 64) {
        g_programResources->push_back({type, id, data, size});
    }
}

}  // namespace winapi

// Program resources are searched first, so a registered ZIPRES resource 135 shadows the skin
// archive.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if ((module == nullptr || module == ProgramModule())) {
        if (const ProgramResource* resource = FindProgramResource(name, type)) {
            return reinterpret_cast<HRSRC>(const_cast<ProgramResource*>(resource));
        }
    }
    // A module handle other than the program's finds nothing, not even the skin archive.
    if ((module != nullptr && module != ProgramModule()) || type == nullptr || IS_INTRESOURCE(type) ||
        !SameNoCase(type, kSkinArchiveType)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!IS_INTRESOURCE(name) || reinterpret_cast<ULONG_PTR>(name) != kSkinArchiveId) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Opening at the end makes tellg give the file size without reading it.
    std::ifstream file(ArchivePath(), std::ios::binary | std::ios::ate);
    if (!file) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    SkinArchive& archive = Archive();
    std::lock_guard<std::mutex> guard(archive.lock);
    if (!archive.loaded) {
        archive.foundSize = static_cast<DWORD>(file.tellg());
    }
    return SkinArchiveHandle();
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
    if (IsProgramResource(resource)) {
        return reinterpret_cast<HGLOBAL>(resource);
    }
    if (resource != SkinArchiveHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SkinArchive& archive = Archive();
    std::lock_guard<std::mutex> guard(archive.lock);
    // A failed read leaves loaded false, so a later call tries the file again.
    if (!archive.loaded) {
        std::ifstream file(ArchivePath(), std::ios::binary);
        if (!file) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // Reads the whole file into memory; foundSize then follows the bytes actually read.
        archive.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        archive.foundSize = static_cast<DWORD>(archive.bytes.size());
        archive.loaded = true;
    }
    return &archive;
}

LPVOID LockResource(HGLOBAL data) {
    if (IsProgramResource(data)) {
        return const_cast<void*>(static_cast<const ProgramResource*>(data)->data);
    }
    if (data != static_cast<HGLOBAL>(&Archive())) {
        return nullptr;
    }
    SkinArchive& archive = Archive();
    std::lock_guard<std::mutex> guard(archive.lock);
    // An empty archive gives NULL rather than the address of an empty buffer.
    return archive.bytes.empty() ? nullptr : archive.bytes.data();
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
    if (IsProgramResource(resource)) {
        return reinterpret_cast<const ProgramResource*>(resource)->size;
    }
    if (resource != SkinArchiveHandle()) {
        return 0;
    }
    SkinArchive& archive = Archive();
    std::lock_guard<std::mutex> guard(archive.lock);
    return archive.foundSize;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    // For example, "A=B" or an empty name is rejected before any conversion happens.
    if (name == nullptr || *name == L'\0' || std::wstring(name).find(L'=') != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string narrowName = winapi::WideToUtf8(name);
    // A NULL value removes the variable; otherwise setenv overwrites any existing value.
    const int result = value == nullptr ? unsetenv(narrowName.c_str())
                                        : setenv(narrowName.c_str(), winapi::WideToUtf8(value).c_str(), 1);
    if (result != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// For the value "abc": with size 3 it writes nothing and returns 4; with size 4 it copies the text
// and a NUL and returns 3. A NULL buffer also returns the size needed.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    const char* value = name == nullptr ? nullptr : std::getenv(winapi::WideToUtf8(name).c_str());
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::wstring wide = winapi::Utf8ToWide(value);
    if (buffer == nullptr || wide.size() + 1 > size) {
        return static_cast<DWORD>(wide.size() + 1);
    }
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = L'\0';
    return static_cast<DWORD>(wide.size());
}
