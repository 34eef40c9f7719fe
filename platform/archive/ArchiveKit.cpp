#include "platform/archive/ArchiveKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

namespace archivekit {

namespace {

// Bytes asked of the file system per read while extracting; large blocks keep the read calls few.
constexpr size_t kReadBlockSize = 64 * 1024;
// The same while listing a zip archive, which reads only each item's header (the reader seeks from one to
// the next): a block is read per item, so a large one would read most of the package for nothing. Other
// formats are read whole to be listed, in large blocks.
constexpr size_t kZipListBlockSize = 4 * 1024;

// What libarchive restores while writing. Owners, ACLs, extended attributes and file flags are left
// out on purpose: a package sets none of them for its user.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

[[noreturn]] void Fail(ArchiveErrorCode code, const std::string& message, int systemError = 0) {
    throw ArchiveException(code, message, systemError);
}

std::string LibraryError(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown libarchive error";
}

// A write failure of libarchive's writer, with the system's error behind it.
[[noreturn]] void FailWriting(archive* writer, const std::string& what) {
    Fail(ArchiveErrorCode::kWriteFailed, what + ": " + LibraryError(writer), archive_errno(writer));
}

// libarchive converts stored names to the thread's character set; a program that never called
// setlocale runs in "C", where every name beyond ASCII would be mangled. The kit's calls run under
// a UTF-8 character set on the calling thread only, leaving the process's locale alone.
class Utf8NamesScope {
public:
    Utf8NamesScope() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) {
            m_Previous = uselocale(utf8);
            m_Active = true;
        }
    }
    ~Utf8NamesScope() {
        if (m_Active) {
            uselocale(m_Previous);
        }
    }
    Utf8NamesScope(const Utf8NamesScope&) = delete;
    Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

private:
    locale_t m_Previous{};
    bool m_Active = false;
};

struct ReadDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadHandle = std::unique_ptr<archive, ReadDeleter>;
using WriteHandle = std::unique_ptr<archive, WriteDeleter>;

std::string NativePath(const std::string& utf8Path) {
    return winapi::ToNativePath(winapi::Utf8ToWide(utf8Path));
}

// The pieces of an archive read as one file, in blocks of the size asked for. libarchive's own file
// reader takes at least 64 KiB per read from any regular file, so listing a zip archive, a read at every
// item's header, copied most of the package.
class PiecesSource {
public:
    PiecesSource(const std::vector<std::string>& pieces, size_t blockSize) : m_Block(blockSize) {
        m_Pieces.reserve(pieces.size());
        for (const std::string& piece : pieces) {
            Piece opened;
            opened.name = piece;
            opened.fd = ::open(piece.c_str(), O_RDONLY | O_CLOEXEC);
            // Held at once: a later failure throws out of this constructor, and the list closes them.
            m_Pieces.push_back(opened);
            if (opened.fd < 0) {
                Fail(ArchiveErrorCode::kOpenFailed, "cannot open " + piece + ": " + std::strerror(errno));
            }
            struct stat info {};
            if (::fstat(opened.fd, &info) != 0) {
                Fail(ArchiveErrorCode::kOpenFailed, "cannot open " + piece + ": " + std::strerror(errno));
            }
            if (!S_ISREG(info.st_mode)) {
                Fail(ArchiveErrorCode::kOpenFailed, piece + " is not a file");
            }
            m_Pieces.back().start = m_Size;
            m_Size += info.st_size;
        }
    }
    PiecesSource(const PiecesSource&) = delete;
    PiecesSource& operator=(const PiecesSource&) = delete;

    // libarchive's callbacks.
    static la_ssize_t Read(archive* handle, void* source, const void** block) {
        return static_cast<PiecesSource*>(source)->ReadBlock(handle, block);
    }
    static la_int64_t Skip(archive*, void* source, la_int64_t request) {
        auto* self = static_cast<PiecesSource*>(source);
        const la_int64_t step = std::max<la_int64_t>(0, std::min(request, self->m_Size - self->m_Offset));
        self->m_Offset += step;
        return step;
    }
    static la_int64_t Seek(archive*, void* source, la_int64_t offset, int whence) {
        auto* self = static_cast<PiecesSource*>(source);
        const la_int64_t base = whence == SEEK_CUR ? self->m_Offset : whence == SEEK_END ? self->m_Size : 0;
        if (base + offset < 0) {
            return ARCHIVE_FATAL;
        }
        self->m_Offset = base + offset;
        return self->m_Offset;
    }

private:
    struct Piece {
        std::string name;
        int fd = -1;
        la_int64_t start = 0;  // offset of its first byte in the whole archive
    };

    la_ssize_t ReadBlock(archive* handle, const void** block) {
        *block = m_Block.data();
        if (m_Offset >= m_Size) {
            return 0;
        }
        // The last piece that starts at or before the offset; empty pieces are passed over.
        const auto after =
            std::upper_bound(m_Pieces.begin(), m_Pieces.end(), m_Offset,
                             [](la_int64_t offset, const Piece& piece) { return offset < piece.start; });
        const Piece& piece = *(after - 1);
        const la_int64_t end = after == m_Pieces.end() ? m_Size : after->start;
        const size_t wanted = static_cast<size_t>(
            std::min<la_int64_t>(static_cast<la_int64_t>(m_Block.size()), end - m_Offset));
        ssize_t got = -1;
        do {
            got = ::pread(piece.fd, m_Block.data(), wanted, m_Offset - piece.start);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            archive_set_error(handle, errno, "cannot read %s", piece.name.c_str());
            return -1;
        }
        if (got == 0) {
            archive_set_error(handle, EIO, "%s was cut short while it was read", piece.name.c_str());
            return -1;
        }
        m_Offset += got;
        return got;
    }

    // Closes its pieces also when the constructor fails, when no destructor of the source runs.
    class Pieces : public std::vector<Piece> {
    public:
        Pieces() = default;
        ~Pieces() {
            for (const Piece& piece : *this) {
                if (piece.fd >= 0) {
                    ::close(piece.fd);
                }
            }
        }
        Pieces(const Pieces&) = delete;
        Pieces& operator=(const Pieces&) = delete;
    };

    Pieces m_Pieces;
    std::vector<char> m_Block;
    la_int64_t m_Size = 0;
    la_int64_t m_Offset = 0;
};

// An archive being read; the source outlives libarchive's handle, which reads from it until freed.
struct Reader {
    std::unique_ptr<PiecesSource> source;
    ReadHandle handle;
    archive* get() const { return handle.get(); }
};

Reader OpenForReading(const std::vector<std::string>& pieces, ArchiveFormat format, size_t blockSize) {
    if (pieces.empty()) {
        Fail(ArchiveErrorCode::kBadArgument, "no archive file given");
    }
    Reader reader;
    reader.source = std::make_unique<PiecesSource>(pieces, blockSize);
    reader.handle.reset(archive_read_new());
    if (!reader.handle) {
        Fail(ArchiveErrorCode::kOpenFailed, "out of memory");
    }
    archive* a = reader.get();
    switch (format) {
        case ArchiveFormat::kZip:
            archive_read_support_format_zip(a);
            break;
        case ArchiveFormat::kTar:
            archive_read_support_filter_all(a);
            archive_read_support_format_tar(a);
            archive_read_support_format_gnutar(a);
            break;
        case ArchiveFormat::kAuto:
            archive_read_support_filter_all(a);
            archive_read_support_format_all(a);
            break;
    }
    archive_read_set_read_callback(a, &PiecesSource::Read);
    archive_read_set_skip_callback(a, &PiecesSource::Skip);
    archive_read_set_seek_callback(a, &PiecesSource::Seek);
    archive_read_set_callback_data(a, reader.source.get());
    if (archive_read_open1(a) != ARCHIVE_OK) {
        Fail(ArchiveErrorCode::kOpenFailed, "cannot open " + pieces.front() + ": " + LibraryError(a));
    }
    return reader;
}

std::string EntryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        return utf8;
    }
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? name : std::string();
}

ArchiveItem DescribeEntry(archive_entry* entry) {
    ArchiveItem item;
    item.path = EntryName(entry);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        item.kind = ItemKind::kHardlink;
        item.linkTarget = hardlink;
        return item;
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            item.kind = ItemKind::kFile;
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
                item.size = static_cast<std::uint64_t>(archive_entry_size(entry));
            }
            break;
        case AE_IFDIR:
            item.kind = ItemKind::kDirectory;
            break;
        case AE_IFLNK: {
            item.kind = ItemKind::kSymlink;
            const char* target = archive_entry_symlink_utf8(entry);
            if (target == nullptr) {
                target = archive_entry_symlink(entry);
            }
            item.linkTarget = target != nullptr ? target : "";
            break;
        }
        default:
            item.kind = ItemKind::kOther;
            break;
    }
    return item;
}

bool IsDriveName(const std::string& name) {
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool IsAbsoluteName(const std::string& name) {
    return name.empty() || name[0] == '/' || name[0] == '\\' || IsDriveName(name);
}

// Components of a name between "/" and "\", without empty ones and ".".
std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += name[i];
        }
    }
    return parts;
}

// The stored name as the folders and name it is written to ("/" alone separates on disk). False
// for an absolute name or one with a ".." component.
bool SplitStoredName(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (IsAbsoluteName(name)) {
        return false;
    }
    for (const std::string& component : Components(name)) {
        if (component == "..") {
            return false;
        }
    }
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += name[i];
        }
    }
    return true;
}

// A link's target stays inside when it is relative and climbs with leading ".." no higher than
// the folder holding the link. A ".." after another component is refused: that component may be a
// link itself, and ".." from its target could climb anywhere.
bool IsSafeLinkTarget(const std::string& target, size_t linkDepth) {
    if (IsAbsoluteName(target)) {
        return false;
    }
    size_t climbs = 0;
    bool descended = false;
    for (const std::string& component : Components(target)) {
        if (component == "..") {
            if (descended) {
                return false;
            }
            ++climbs;
        } else {
            descended = true;
        }
    }
    return climbs <= linkDepth;
}

bool IsSafeItemParts(const std::vector<std::string>& parts, ItemKind kind, const std::string& linkTarget) {
    switch (kind) {
        case ItemKind::kFile:
        case ItemKind::kDirectory:
            return true;
        case ItemKind::kSymlink:
            return !parts.empty() && IsSafeLinkTarget(linkTarget, parts.size() - 1);
        case ItemKind::kHardlink:
        case ItemKind::kOther:
            break;
    }
    return false;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            joined += '/';
        }
        joined += parts[i];
    }
    return joined;
}

// Checks the items of one archive in order; remembers its links, since nothing may be written
// below a link of the archive.
class ItemGuard {
public:
    // The item's path relative to the target folder (empty for the folder itself); throws
    // kUnsafeItem for an item that is not to be extracted.
    std::string Check(const ArchiveItem& item) {
        std::vector<std::string> parts;
        if (!SplitStoredName(item.path, parts) || !IsSafeItemParts(parts, item.kind, item.linkTarget)) {
            Fail(ArchiveErrorCode::kUnsafeItem, "refused item \"" + item.path + "\": " + Why(item));
        }
        for (size_t count = 1; count < parts.size(); ++count) {
            if (m_Links.count(Join(parts, count)) != 0) {
                Fail(ArchiveErrorCode::kUnsafeItem,
                     "refused item \"" + item.path + "\": it lies below a symbolic link of the archive");
            }
        }
        std::string relative = Join(parts, parts.size());
        if (item.kind == ItemKind::kSymlink) {
            m_Links.insert(relative);
        }
        return relative;
    }

private:
    static std::string Why(const ArchiveItem& item) {
        switch (item.kind) {
            case ItemKind::kHardlink:
                return "hard links are not extracted";
            case ItemKind::kOther:
                return "only files, folders and symbolic links are extracted";
            case ItemKind::kSymlink:
                if (!IsAbsoluteName(item.path)) {
                    return "its link target \"" + item.linkTarget + "\" leads out of the folder";
                }
                break;
            default:
                break;
        }
        return "its name leads out of the folder";
    }

    std::unordered_set<std::string> m_Links;
};

// While an extraction writes, the target folder is the calling thread's working folder and the items
// are named relative to it, as an archiver run in that folder names them. libarchive checks every
// folder of an item's name for links before it writes the item, opening each in turn: named by full
// paths, every item had the folders above the target checked again, a third of the system calls of
// a package of small files unpacked a few folders deep.
//
// The working folder is shared by the process's threads; the calling thread first takes its own
// (and with it its own umask, which libarchive reads by setting it for a moment, so no other thread
// creates a file under a cleared umask meanwhile). Where that is refused, items are named by their
// full paths as before. The previous working folder is restored at the end.
class WorkingFolderScope {
public:
    explicit WorkingFolderScope(const std::string& folder) {
        // Anew for every extraction: threads the caller started since its last one share its folder.
        if (::unshare(CLONE_FS) != 0) {
            return;
        }
        const int target = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (target < 0) {
            return;
        }
        m_Previous = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_Previous >= 0 && ::fchdir(target) != 0) {
            ::close(m_Previous);
            m_Previous = -1;
        }
        ::close(target);
    }
    ~WorkingFolderScope() {
        if (m_Previous >= 0) {
            if (::fchdir(m_Previous) != 0) {
                // Not expected: the handle keeps the folder, removed or not. The thread is not left in
                // the target folder at least.
                static_cast<void>(::chdir("/"));
            }
            ::close(m_Previous);
        }
    }
    WorkingFolderScope(const WorkingFolderScope&) = delete;
    WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

    bool Active() const { return m_Previous >= 0; }

private:
    int m_Previous = -1;
};

// Creates the folder when missing and names it by its real path.
std::string RealFolder(const std::string& nativeFolder) {
    std::error_code error;
    std::filesystem::create_directories(nativeFolder, error);
    const int made = error.value();
    if (!std::filesystem::is_directory(nativeFolder, error)) {
        Fail(ArchiveErrorCode::kWriteFailed, "cannot create the folder " + nativeFolder, made);
    }
    char resolved[PATH_MAX];
    if (::realpath(nativeFolder.c_str(), resolved) == nullptr) {
        Fail(ArchiveErrorCode::kWriteFailed, "cannot resolve " + nativeFolder + ": " + std::strerror(errno));
    }
    return resolved;
}

}  // namespace

ArchiveException::ArchiveException(ArchiveErrorCode code, std::string message, int systemError)
    : m_Code(code), m_Message(std::move(message)), m_SystemError(systemError) {}

const char* ArchiveException::what() const noexcept {
    return m_Message.c_str();
}

bool IsSafeItem(const std::string& path, ItemKind kind, const std::string& linkTarget) {
    std::vector<std::string> parts;
    return SplitStoredName(path, parts) && IsSafeItemParts(parts, kind, linkTarget);
}

CArchiveReader::CArchiveReader(const std::string& archivePath, ArchiveFormat format)
    : CArchiveReader(std::vector<std::string>{archivePath}, format) {}

CArchiveReader::CArchiveReader(std::vector<std::string> pieces, ArchiveFormat format) : m_Format(format) {
    for (const std::string& piece : pieces) {
        m_Pieces.push_back(NativePath(piece));
    }
    Utf8NamesScope names;
    const Reader reader = OpenForReading(
        m_Pieces, m_Format, m_Format == ArchiveFormat::kZip ? kZipListBlockSize : kReadBlockSize);
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
           result == ARCHIVE_WARN) {
        m_Items.push_back(DescribeEntry(entry));
        // Sizes come from the archive: a sum past 64 bits must not wrap round to a small total.
        const std::uint64_t size = m_Items.back().size;
        m_TotalSize = m_TotalSize > UINT64_MAX - size ? UINT64_MAX : m_TotalSize + size;
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
            Fail(ArchiveErrorCode::kReadFailed,
                 "cannot read " + m_Pieces.front() + ": " + LibraryError(reader.get()));
        }
    }
    if (result != ARCHIVE_EOF) {
        Fail(ArchiveErrorCode::kReadFailed,
             "cannot read " + m_Pieces.front() + ": " + LibraryError(reader.get()));
    }
}

CArchiveReader::~CArchiveReader() = default;

void CArchiveReader::ExtractTo(const std::string& folder) const {
    if (folder.empty()) {
        Fail(ArchiveErrorCode::kBadArgument, "no target folder given");
    }
    {
        // Refuse an unsafe archive before anything is written.
        ItemGuard guard;
        for (const ArchiveItem& item : m_Items) {
            guard.Check(item);
        }
    }

    // Links are refused inside the paths written, so the folder is named by its real path.
    const std::string root = RealFolder(NativePath(folder));

    Utf8NamesScope names;
    // Every piece is opened here, before the working folder changes below.
    const Reader reader = OpenForReading(m_Pieces, m_Format, kReadBlockSize);
    // Declared before the writer: the writer sets the folders' times and modes at its close, named
    // as they were written.
    const WorkingFolderScope workingFolder(root);
    WriteHandle writer(archive_write_disk_new());
    if (!writer) {
        Fail(ArchiveErrorCode::kWriteFailed, "out of memory");
    }
    archive_write_disk_set_options(writer.get(), kExtractFlags);

    if (m_Total) {
        m_Total(m_TotalSize);
    }
    ItemGuard guard;
    std::uint64_t done = 0;
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK ||
           result == ARCHIVE_WARN) {
        const ArchiveItem item = DescribeEntry(entry);
        const std::string relative = guard.Check(item);
        if (relative.empty()) {
            continue;  // the folder itself
        }
        if (m_File) {
            m_File(item.path);
        }
        const std::string target = root + "/" + relative;
        archive_entry_copy_pathname(entry, workingFolder.Active() ? relative.c_str() : target.c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            FailWriting(writer.get(), "cannot write " + target);
        }
        if (item.kind == ItemKind::kFile) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK) {
                    FailWriting(writer.get(), "cannot write " + target);
                }
                if (size == 0) {
                    continue;  // nothing new to report
                }
                done += size;
                if (m_Progress && !m_Progress(done)) {
                    Fail(ArchiveErrorCode::kCancelled, "extraction cancelled");
                }
            }
            if (read != ARCHIVE_EOF) {
                Fail(ArchiveErrorCode::kReadFailed, "cannot read " + item.path + " of " + m_Pieces.front() +
                                                        ": " + LibraryError(reader.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            FailWriting(writer.get(), "cannot write " + target);
        }
    }
    if (result != ARCHIVE_EOF) {
        Fail(ArchiveErrorCode::kReadFailed,
             "cannot read " + m_Pieces.front() + ": " + LibraryError(reader.get()));
    }
    // Folder times and modes are set at the close.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        FailWriting(writer.get(), "cannot finish " + root);
    }
}

}  // namespace archivekit
