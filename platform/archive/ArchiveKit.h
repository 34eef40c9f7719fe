#pragma once
// The archive kit the package unpacking is written against: reads ZIP (and tar) archives, lists
// their items and extracts them into a folder, over libarchive.
//
// Paths are UTF-8 client paths: "\" and "/" both separate, "C:\..." lies under the home folder
// (platform/winapi/Paths.h). An archive may be one file or the consecutive pieces of a split
// archive ("game.zip.001", "game.zip.002", ...), read as one.
//
// Extraction is confined to the target folder. Before anything is written, every item is checked
// and the whole archive is refused when one of them could land outside the folder or is not a
// plain file, folder or symbolic link: an absolute name ("/x", "\x", "C:..."), a ".." component
// (with "/" and "\" both taken as separators), a hard link, a device, FIFO or socket, an item
// below a symbolic link of the archive, or a symbolic link whose target is absolute, empty, goes
// up further than the link's own depth, or has ".." after another component. While writing,
// libarchive's own guards (no writing through symbolic links, no "..") stay on as a second line.
// Owners, ACLs, extended attributes and set-id bits are not restored; modification times and the
// permission bits (less the umask) are. Items already present in the folder are overwritten.
//
// Errors are thrown as ArchiveException. Threads: one object is used by one thread at a time; its
// callbacks run on the thread that calls ExtractTo. Every call blocks for its file work. ExtractTo
// gives the calling thread a working folder and umask of its own (no longer shared with the other
// threads, as after unshare(CLONE_FS)), and while it runs, also in its callbacks, that working
// folder is the target folder; the previous one is restored before it returns.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#define ARCHIVEKIT_API __attribute__((visibility("default")))

namespace archivekit {

enum class ArchiveFormat {
    kZip,   // ZIP only
    kTar,   // tar (ustar, pax, GNU), uncompressed or compressed
    kAuto,  // whatever libarchive recognises
};

enum class ArchiveErrorCode {
    kOpenFailed,   // a piece is missing, unreadable, or not an archive of the format
    kReadFailed,   // the archive is damaged or a piece is cut short
    kUnsafeItem,   // an item would land outside the target folder, or is of a kind not extracted
    kWriteFailed,  // the target folder or an item in it cannot be written
    kCancelled,    // the progress callback asked to stop
    kBadArgument,  // no pieces, or an empty target folder
};

class ARCHIVEKIT_API ArchiveException : public std::exception {
public:
    ArchiveException(ArchiveErrorCode code, std::string message, int systemError = 0);
    const char* what() const noexcept override;
    ArchiveErrorCode code() const noexcept { return m_Code; }
    // The system's error number behind a kWriteFailed (ENOSPC, EDQUOT...); 0 when none is known.
    int systemError() const noexcept { return m_SystemError; }

private:
    ArchiveErrorCode m_Code;
    std::string m_Message;
    int m_SystemError;
};

enum class ItemKind { kFile, kDirectory, kSymlink, kHardlink, kOther };

struct ArchiveItem {
    std::string path;        // the name as stored in the archive (UTF-8)
    std::uint64_t size = 0;  // uncompressed size in bytes (0 for folders and links)
    ItemKind kind = ItemKind::kFile;
    std::string linkTarget;  // the target of a symbolic or hard link
};

// Called with the uncompressed bytes written so far; return false to stop the extraction.
using ProgressCallback = std::function<bool(std::uint64_t bytesDone)>;
// Called with an item's name (as stored) when its extraction begins.
using FileCallback = std::function<void(const std::string& name)>;
// Called once when an extraction begins, with the total uncompressed size.
using TotalCallback = std::function<void(std::uint64_t totalBytes)>;

class ARCHIVEKIT_API CArchiveReader {
public:
    // Opens the archive and lists its items (reads all its headers). Throws kBadArgument for no
    // pieces, kOpenFailed or kReadFailed.
    explicit CArchiveReader(const std::string& archivePath, ArchiveFormat format = ArchiveFormat::kZip);
    CArchiveReader(std::vector<std::string> pieces, ArchiveFormat format = ArchiveFormat::kZip);
    ~CArchiveReader();
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    // The items in archive order.
    const std::vector<ArchiveItem>& Items() const { return m_Items; }
    std::size_t ItemsCount() const { return m_Items.size(); }
    // Sum of the uncompressed sizes of all items; UINT64_MAX, more than any disk holds, when the sum does not
    // fit in 64 bits.
    std::uint64_t Size() const { return m_TotalSize; }

    void SetProgressCallback(ProgressCallback callback) { m_Progress = std::move(callback); }
    void SetFileCallback(FileCallback callback) { m_File = std::move(callback); }
    void SetTotalCallback(TotalCallback callback) { m_Total = std::move(callback); }

    // Extracts every item into `folder`, creating it (and its parents) when missing. Reads the
    // archive again, checking every item as described above; an unsafe archive is refused before
    // anything is written. On a failure part of the items may already be in the folder. Throws
    // kUnsafeItem, kOpenFailed, kReadFailed, kWriteFailed, kCancelled or kBadArgument.
    void ExtractTo(const std::string& folder) const;

private:
    std::vector<std::string> m_Pieces;  // native paths
    ArchiveFormat m_Format;
    std::vector<ArchiveItem> m_Items;
    std::uint64_t m_TotalSize = 0;
    ProgressCallback m_Progress;
    FileCallback m_File;
    TotalCallback m_Total;
};

// True when an item of that name, kind and link target may be extracted (see above). `path` is the
// name as stored; a symbolic link's depth is that of its normalised name.
ARCHIVEKIT_API bool IsSafeItem(const std::string& path, ItemKind kind, const std::string& linkTarget);

}  // namespace archivekit
