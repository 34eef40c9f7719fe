#pragma once
// The toolkit's zip reader: open a zip file, read its entry count and each entry's name and attributes,
// unpack one entry to a file, close. Over libarchive.
//
// Attributes of an entry: FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for every regular
// file (whatever system made the zip), FILE_ATTRIBUTE_REPARSE_POINT for a symbolic link, 0 for anything
// else. Names are given as stored (UTF-8 widened); "\" is not turned into "/" and nothing is checked: the
// caller decides what a name may be before it writes anything.
//
// An unpacked file is written beside its target and renamed over it. It takes the entry's Unix permission
// bits without set-id, sticky, group write or other write; an entry without permission bits takes those of
// the file it replaces, else 0644. A link at the target is replaced, never written through.
//
// Threads: one handle is used by one thread at a time. Every call blocks for its file work.

#include <string>

#include "platform/duilib/DuiExport.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/WinTypes.h"

namespace DuiLib {

typedef struct ZipHandle* HZIP;
typedef DWORD ZRESULT;

constexpr ZRESULT ZR_OK = 0;
constexpr ZRESULT ZR_NOFILE = 0x00000200;  // the zip file cannot be opened or is not a zip
constexpr ZRESULT ZR_ARGS = 0x00010000;    // a bad handle or index
constexpr ZRESULT ZR_READ = 0x00000800;    // an entry cannot be read
constexpr ZRESULT ZR_WRITE = 0x00000400;   // the target cannot be written

struct ZIPENTRYW {
    int index = -1;
    std::wstring name;
    DWORD attr = 0;
    unsigned long long unc_size = 0;
    unsigned int mode = 0;  // the entry's permission bits as stored (0 when the zip holds none)
};

// Opens the zip file at `path` (a client path) without a password; null when it cannot be opened or read.
DUILIB_API HZIP OpenZip(const wchar_t* path);
// index -1: entry->index is the number of entries. Otherwise the entry at `index`, in archive order.
DUILIB_API ZRESULT GetZipItem(HZIP zip, int index, ZIPENTRYW* entry);
// Writes the regular-file entry at `index` to `target` (a client path).
DUILIB_API ZRESULT UnzipItem(HZIP zip, int index, const wchar_t* target);
DUILIB_API ZRESULT CloseZip(HZIP zip);

}  // namespace DuiLib
