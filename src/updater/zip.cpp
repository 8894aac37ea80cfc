/*
 * Extracts one installer from a ZIP archive held fully in memory. find_installer finds the
 * end-of-central-directory record by scanning backward and walks the central directory entries.
 * For the first entry with an installer name it follows the offset to the local header, copies or
 * inflates the data and checks its CRC-32. u16 and u32 read little-endian fields, and inflate_raw
 * decompresses one deflate stream into a buffer of the size the directory gives.
 */
#include "updater/zip.hpp"

#include <algorithm>

#include <zlib.h>

namespace quiverly::updater {

namespace {

// The standard ZIP record signatures as little-endian 32-bit values: end of central directory,
// central directory header and local file header.
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;

std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

std::string malformed() { return "the update archive is not a valid ZIP file"; }

bool installer_name(std::string_view name)
{
    // Names ending in "/" are directory entries; only the last four characters are lower-cased,
    // and only ASCII letters change.
    if (name.size() < 4 || name.ends_with('/'))
        return false;
    std::string tail(name.substr(name.size() - 4));
    std::ranges::transform(tail, tail.begin(), [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return tail == ".exe" || tail == ".msi";
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_raw(std::span<const std::uint8_t> in, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header, the form ZIP entries use.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::unexpected("could not start decompressing the update archive");
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // One Z_FINISH call fills a buffer of exactly the declared size. The result counts only if the
    // stream ended and filled that buffer, so data that inflates to more or fewer bytes is
    // malformed.
    int rc = inflate(&z, Z_FINISH);
    std::size_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != size)
        return std::unexpected(malformed());
    return out;
}

}  // namespace

std::expected<std::optional<ZipEntry>, std::string> find_installer(std::span<const std::uint8_t> b, std::uint64_t max_size)
{
    // The end record sits in the last 22 bytes plus a comment of up to 65535.
    if (b.size() < 22)
        return std::unexpected(malformed());
    // The comment length is a 16-bit field, so the record cannot start more than 65535 bytes
    // before the last possible position. The scan runs backward from b.size() - 22 and takes the
    // match nearest the end.
    std::size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    std::optional<std::size_t> end;
    for (std::size_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (u32(b, at) == end_signature) {
            end = at;
            break;
        }
    }
    if (!end)
        return std::unexpected(malformed());
    // Offsets 10, 12 and 16 in the end record hold the total entry count, the directory size and
    // the directory offset; 0xFFFF or 0xFFFFFFFF there mark ZIP64.
    std::uint32_t entries = u16(b, *end + 10);
    std::uint64_t dir_size = u32(b, *end + 12);
    std::uint64_t dir_offset = u32(b, *end + 16);
    if (entries == 0xffff || dir_offset == 0xffffffff)
        return std::unexpected("ZIP64 update archives are not supported");
    if (dir_offset + dir_size > *end)
        return std::unexpected(malformed());

    std::size_t at = static_cast<std::size_t>(dir_offset);
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (at + 46 > *end || u32(b, at) != central_signature)
            return std::unexpected(malformed());
        std::uint32_t flags = u16(b, at + 8);
        std::uint32_t method = u16(b, at + 10);
        std::uint32_t crc = u32(b, at + 16);
        std::uint64_t packed = u32(b, at + 20);
        std::uint64_t size = u32(b, at + 24);
        std::size_t name_len = u16(b, at + 28);
        std::size_t extra_len = u16(b, at + 30);
        std::size_t comment_len = u16(b, at + 32);
        std::uint64_t local = u32(b, at + 42);
        if (at + 46 + name_len > *end)
            return std::unexpected(malformed());
        std::string name(reinterpret_cast<const char*>(b.data() + at + 46), name_len);
        // The position moves past the name, extra field and comment before the name is tested, so
        // a skipped entry still leaves `at` on the next header.
        at += 46 + name_len + extra_len + comment_len;
        if (!installer_name(name))
            continue;

        // From here on only the first installer-named entry is handled. Any failure on it ends the
        // search with an error, and later installer entries are never examined.
        if (packed == 0xffffffff || size == 0xffffffff || local == 0xffffffff)
            return std::unexpected("ZIP64 update archives are not supported");
        if (flags & 1)
            return std::unexpected("encrypted update archives are not supported");
        if (size > max_size)
            return std::unexpected("the installer in the update archive is too large");
        if (local + 30 > b.size() || u32(b, static_cast<std::size_t>(local)) != local_signature)
            return std::unexpected(malformed());
        // The data starts after the local header's own name and extra lengths, at offsets 26 and
        // 28, which may differ from the lengths in the central entry.
        std::uint64_t data_at = local + 30 + u16(b, static_cast<std::size_t>(local + 26)) + u16(b, static_cast<std::size_t>(local + 28));
        if (data_at + packed > b.size())
            return std::unexpected(malformed());
        auto data_in = b.subspan(static_cast<std::size_t>(data_at), static_cast<std::size_t>(packed));

        std::vector<std::uint8_t> data;
        // Method 0 is stored, so its packed and unpacked sizes must agree; method 8 is deflate.
        if (method == 0) {
            if (packed != size)
                return std::unexpected(malformed());
            data.assign(data_in.begin(), data_in.end());
        } else if (method == 8) {
            auto inflated = inflate_raw(data_in, static_cast<std::size_t>(size));
            if (!inflated)
                return std::unexpected(inflated.error());
            data = std::move(*inflated);
        } else {
            return std::unexpected("the update archive uses a compression method that is not supported");
        }
        if (crc32(0, data.data(), static_cast<uInt>(data.size())) != crc)
            return std::unexpected(malformed());
        return ZipEntry{std::move(name), std::move(data)};
    }
    return std::nullopt;
}

}  // namespace quiverly::updater
