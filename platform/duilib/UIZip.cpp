/*
 * Opening a zip reads every header once into a list of entries (name, attributes, size, permission
 * bits) and then closes the reader, so the handle holds only its path and that list. GetZipItem
 * answers from the list without reading the file. UnzipItem reopens the reader when it needs to
 * and walks forward through headers with Seek; the reader only moves forward, so an earlier index
 * means reading again from the start. Each unpacked entry goes to a temporary file in the target's
 * folder and is renamed over the target only once every step has succeeded.
 */
#include "platform/duilib/UIZip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

namespace DuiLib {

// The object behind HZIP, made by OpenZip and deleted by CloseZip; the reader and `next` carry
// position from one UnzipItem call to the next.
struct ZipHandle {
    std::string path;  // native
    std::vector<ZIPENTRYW> entries;
    archive* reader = nullptr;
    // After Seek(i) succeeds, next is i + 1; a closed reader is reopened with next reset to 0.
    int next = 0;  // the index the reader's next header has

    ~ZipHandle() { Close(); }
    void Close() {
        if (reader != nullptr) {
            archive_read_free(reader);
            reader = nullptr;
        }
    }
    bool Open() {
        Close();
        reader = archive_read_new();
        // The seekable reader takes names, types and modes from the central directory, as a zip is meant
        // to be read.
        archive_read_support_format_zip_seekable(reader);
        // Reads in 64 KiB blocks; a failed open leaves the reader null, so the next Seek tries
        // again.
        if (archive_read_open_filename(reader, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
            Close();
            return false;
        }
        next = 0;
        return true;
    }
    // Moves the reader to the header of `index`; the entry's data is next.
    archive_entry* Seek(int index) {
        // Reopens when closed or when the target is behind the reader: at next 5, Seek(2) reopens
        // and reads headers 0, 1 and 2 (next 3), while Seek(7) from next 5 reads only 5, 6 and 7.
        // Because index is never below next here, the loop runs at least once and entry is set.
        if ((reader == nullptr || index < next) && !Open()) {
            return nullptr;
        }
        archive_entry* entry = nullptr;
        while (next <= index) {
            if (archive_read_next_header(reader, &entry) != ARCHIVE_OK) {
                // Any failed header closes the reader, so a later call starts over from the first
                // header.
                Close();
                return nullptr;
            }
            ++next;
        }
        return entry;
    }
};

namespace {

DWORD AttributesOf(archive_entry* entry) {
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            return FILE_ATTRIBUTE_DIRECTORY;
        case AE_IFREG:
            return FILE_ATTRIBUTE_ARCHIVE;
        case AE_IFLNK:
            return FILE_ATTRIBUTE_REPARSE_POINT;
        default:
            return 0;
    }
}

// "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

mode_t ModeFor(const ZIPENTRYW& entry, const std::string& target) {
    mode_t mode = entry.mode;
    if (mode == 0) {
        struct stat info {};
        // lstat does not follow a link, so only a regular file already at the target lends its
        // mode. Examples of the mask below: 0777 gives 0755, 04775 gives 0755, 0666 gives 0644.
        mode = ::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_mode : 0644;
    }
    // No set-id or sticky bit, nobody but the owner writes.
    return mode & 0755;
}

}  // namespace

HZIP OpenZip(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') {
        return nullptr;
    }
    auto zip = std::make_unique<ZipHandle>();
    zip->path = winapi::ToNativePath(path);
    struct stat info {};
    // Only a path that names an existing regular file is opened as a zip.
    if (::stat(zip->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !zip->Open()) {
        return nullptr;
    }
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(zip->reader, &entry)) == ARCHIVE_OK) {
        ZIPENTRYW item;
        item.index = static_cast<int>(zip->entries.size());
        // Prefers the name as UTF-8 and falls back to the stored bytes; a missing name becomes "".
        const char* name = archive_entry_pathname_utf8(entry);
        if (name == nullptr) {
            name = archive_entry_pathname(entry);
        }
        item.name = winapi::Utf8ToWide(name != nullptr ? name : "");
        item.attr = AttributesOf(entry);
        // An entry whose size the archive does not state reports 0.
        item.unc_size =
            archive_entry_size_is_set(entry) ? static_cast<unsigned long long>(archive_entry_size(entry)) : 0;
        item.mode = archive_entry_perm(entry) & 07777;
        zip->entries.push_back(std::move(item));
        ++zip->next;
    }
    // Only reaching the end counts as a complete read; any other result drops the half-built
    // handle through the unique_ptr.
    if (result != ARCHIVE_EOF) {
        return nullptr;
    }
    // Leaves no file open while the handle is idle; UnzipItem reopens through Seek.
    zip->Close();
    return zip.release();
}

ZRESULT GetZipItem(HZIP zip, int index, ZIPENTRYW* entry) {
    if (zip == nullptr || entry == nullptr || index < -1 || index >= static_cast<int>(zip->entries.size())) {
        return ZR_ARGS;
    }
    if (index == -1) {
        *entry = ZIPENTRYW{};
        entry->index = static_cast<int>(zip->entries.size());
        return ZR_OK;
    }
    *entry = zip->entries[static_cast<size_t>(index)];
    return ZR_OK;
}

ZRESULT UnzipItem(HZIP zip, int index, const wchar_t* target) {
    if (zip == nullptr || target == nullptr || index < 0 || index >= static_cast<int>(zip->entries.size()) ||
        zip->entries[static_cast<size_t>(index)].attr != FILE_ATTRIBUTE_ARCHIVE) {
        return ZR_ARGS;
    }
    if (zip->Seek(index) == nullptr) {
        return ZR_READ;
    }
    const std::string native = winapi::ToNativePath(target);
    // mkostemp replaces the six X characters and creates the file exclusively. Keeping it in the
    // target's folder lets rename move it into place without copying.
    std::string temporary = ParentOf(native) + "/.vesk-unzip-XXXXXX";
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0) {
        return ZR_WRITE;
    }
    ZRESULT result = ZR_OK;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
        const int read = archive_read_data_block(zip->reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) {
            break;
        }
        // A warning still delivers data, so only other codes stop with ZR_READ.
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN) {
            result = ZR_READ;
            break;
        }
        // Holes of a sparse entry are zeros; pwrite leaves them so.
        const char* bytes = static_cast<const char*>(block);
        size_t left = size;
        la_int64_t at = offset;
        while (left > 0) {
            // pwrite writes at each block's own offset. EINTR retries, while an error or a
            // zero-byte write stops with ZR_WRITE.
            const ssize_t done = ::pwrite(file, bytes, left, at);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done <= 0) {
                result = ZR_WRITE;
                break;
            }
            bytes += done;
            left -= static_cast<size_t>(done);
            at += done;
        }
        if (result != ZR_OK) {
            break;
        }
        // Tracks the furthest end reached: blocks covering [0, 4096) and [8192, 10000) give 10000.
        written = std::max(written, offset + static_cast<la_int64_t>(size));
    }
    // The reader's position is lost after a failed read.
    if (result == ZR_READ) {
        zip->Close();
    }
    const ZIPENTRYW& entry = zip->entries[static_cast<size_t>(index)];
    // A trailing hole is not written by pwrite: the length comes from the last block's end.
    if (result == ZR_OK && (::ftruncate(file, written) != 0 || ::fchmod(file, ModeFor(entry, native)) != 0)) {
        result = ZR_WRITE;
    }
    if (::close(file) != 0 && result == ZR_OK) {
        result = ZR_WRITE;
    }
    if (result == ZR_OK && ::rename(temporary.c_str(), native.c_str()) != 0) {
        result = ZR_WRITE;
    }
    // On every failure the temporary file is removed and the target is left as it was.
    if (result != ZR_OK) {
        ::unlink(temporary.c_str());
    }
    return result;
}

ZRESULT CloseZip(HZIP zip) {
    if (zip == nullptr) {
        return ZR_ARGS;
    }
    // The destructor frees any open reader.
    delete zip;
    return ZR_OK;
}

}  // namespace DuiLib
