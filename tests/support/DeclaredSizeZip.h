#pragma once
// A ZIP archive whose items declare sizes of the test's choosing, whatever their data inflates to: the
// package a careless or hostile packer could hand the client. Each item is deflated; its sizes go in ZIP64
// fields of its local header and of the central directory (which a reader lists them from), so that any
// size up to 2^63 - 1 can be declared. Its CRC is that of its real data. Header-only; needs zlib.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct DeclaredItem {
    std::string name;
    std::uint64_t declaredSize = 0;  // what the archive says the item holds
    std::string data;                // what its deflated data really inflates to
};

namespace declared_zip_detail {

inline void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline void Put64(std::string& out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// Raw deflate (no zlib header), as a ZIP item holds it.
inline std::string Deflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace declared_zip_detail

inline std::string DeclaredSizeZip(const std::vector<DeclaredItem>& items) {
    using namespace declared_zip_detail;
    constexpr std::uint32_t kVersion = 45;  // ZIP64
    constexpr std::uint32_t kDeflated = 8;
    constexpr std::uint32_t kInZip64 = 0xFFFFFFFFu;
    std::string archive;
    std::string directory;
    for (const DeclaredItem& item : items) {
        const std::string packed = Deflate(item.data);
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())));
        std::string sizes;  // the ZIP64 extra field: uncompressed, then compressed size
        Put16(sizes, 0x0001);
        Put16(sizes, 16);
        Put64(sizes, item.declaredSize);
        Put64(sizes, packed.size());
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());

        Put32(archive, 0x04034b50);
        Put16(archive, kVersion);
        Put16(archive, 0);  // flags
        Put16(archive, kDeflated);
        Put16(archive, 0);       // time
        Put16(archive, 0x5821);  // date: 2024-01-01
        Put32(archive, crc);
        Put32(archive, kInZip64);
        Put32(archive, kInZip64);
        Put16(archive, static_cast<std::uint32_t>(item.name.size()));
        Put16(archive, static_cast<std::uint32_t>(sizes.size()));
        archive += item.name + sizes + packed;

        Put32(directory, 0x02014b50);
        Put16(directory, 0x0300 | kVersion);  // made on Unix
        Put16(directory, kVersion);
        Put16(directory, 0);
        Put16(directory, kDeflated);
        Put16(directory, 0);
        Put16(directory, 0x5821);
        Put32(directory, crc);
        Put32(directory, kInZip64);
        Put32(directory, kInZip64);
        Put16(directory, static_cast<std::uint32_t>(item.name.size()));
        Put16(directory, static_cast<std::uint32_t>(sizes.size()));
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0100644u << 16);
        Put32(directory, offset);
        directory += item.name + sizes;
    }
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<std::uint32_t>(items.size()));
    Put16(archive, static_cast<std::uint32_t>(items.size()));
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

}  // namespace testsupport
