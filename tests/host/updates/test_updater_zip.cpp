// The installer inside a ZIP package: found by name, inflated, checked.
#include <gtest/gtest.h>

#include <zlib.h>

#include "updater/zip.hpp"

using namespace quiverly::updater;

namespace {

// A small ZIP writer: stored or deflated entries, optional encryption flag and bad CRC.
class ZipWriter {
public:
    // Builds each entry twice: a local header followed by the name and the packed bytes goes into
    // m_out, and a central directory record pointing back at it goes into m_dir. finish joins the
    // two.
    void add(std::string name, std::string data, bool deflate = false, bool encrypted = false, bool bad_crc = false)
    {
        std::string packed = data;
        if (deflate) {
            z_stream z{};
            // Negative window bits ask zlib for raw deflate with no zlib header or trailer, which
            // is the form a ZIP entry with method 8 stores.
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound sizes the buffer so that one Z_FINISH call can hold all of the output.
            packed.resize(deflateBound(&z, data.size()));
            z.next_in = reinterpret_cast<Bytef*>(data.data());
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = static_cast<uInt>(packed.size());
            ::deflate(&z, Z_FINISH);
            packed.resize(z.total_out);
            deflateEnd(&z);
        }
        // The CRC covers the uncompressed data; bad_crc flips its lowest bit so that it can never
        // match.
        std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())) ^ (bad_crc ? 1u : 0u);
        std::uint16_t method = deflate ? 8 : 0;
        // Bit 0 of the general purpose flags marks an entry as encrypted; no actual encryption is
        // applied.
        std::uint16_t flags = encrypted ? 1 : 0;
        // Where this local header starts, stored in the central directory record so that a reader
        // can find the entry.
        std::uint32_t offset = static_cast<std::uint32_t>(m_out.size());
        // Local file header: signature, version needed 20, flags, method, then a zero time and
        // date and the CRC.
        put32(m_out, 0x04034b50), put16(m_out, 20), put16(m_out, flags), put16(m_out, method), put32(m_out, 0), put32(m_out, crc);
        put32(m_out, static_cast<std::uint32_t>(packed.size())), put32(m_out, static_cast<std::uint32_t>(data.size()));
        put16(m_out, static_cast<std::uint16_t>(name.size())), put16(m_out, 0);
        m_out += name + packed;
        // Central directory record: the same fields as the local header, with a "version made by"
        // field added in front.
        put32(m_dir, 0x02014b50), put16(m_dir, 20), put16(m_dir, 20), put16(m_dir, flags), put16(m_dir, method), put32(m_dir, 0), put32(m_dir, crc);
        put32(m_dir, static_cast<std::uint32_t>(packed.size())), put32(m_dir, static_cast<std::uint32_t>(data.size()));
        // Name length, then zero extra, comment, disk and internal attribute fields; the external
        // attributes and the local offset follow.
        put16(m_dir, static_cast<std::uint16_t>(name.size())), put16(m_dir, 0), put16(m_dir, 0), put16(m_dir, 0), put16(m_dir, 0);
        put32(m_dir, 0), put32(m_dir, offset);
        m_dir += name;
        ++m_count;
    }
    // Const, so it can be called again for more copies of the same archive, as the truncation test
    // does.
    std::vector<std::uint8_t> finish(std::string comment = "") const
    {
        std::string out = m_out + m_dir;
        put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, m_count), put16(out, m_count);
        // The directory's offset equals the size of m_out because the directory comes right after
        // the local entries.
        put32(out, static_cast<std::uint32_t>(m_dir.size())), put32(out, static_cast<std::uint32_t>(m_out.size()));
        // A non-empty comment puts bytes after the end record, so a reader has to search back for
        // it rather than read a fixed tail.
        put16(out, static_cast<std::uint16_t>(comment.size()));
        out += comment;
        return {out.begin(), out.end()};
    }

private:
    // ZIP fields are little-endian, so the low byte is written first.
    static void put16(std::string& s, std::uint16_t v) { s.push_back(static_cast<char>(v)), s.push_back(static_cast<char>(v >> 8)); }
    static void put32(std::string& s, std::uint32_t v) { put16(s, static_cast<std::uint16_t>(v)), put16(s, static_cast<std::uint16_t>(v >> 16)); }
    std::string m_out;
    std::string m_dir;
    std::uint16_t m_count = 0;
};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

TEST(Zip, FindsTheFirstInstallerStoredOrDeflated)
{
    std::string installer = "MZ" + std::string(5000, 'x') + "end";
    ZipWriter stored;
    stored.add("readme.txt", "hello");
    // Expected to win over the later .msi entry, with an upper-case extension, as the first
    // installer in the archive.
    stored.add("Quiverly_0.3.0_x64-setup.EXE", installer);
    stored.add("second.msi", "other");
    auto found = find_installer(stored.finish("a trailing comment"));
    // The outer result is the error channel and the inner optional is "found or not", so the
    // message reports the error only when the outer result fails.
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ((*found)->name, "Quiverly_0.3.0_x64-setup.EXE");
    EXPECT_EQ(text((*found)->data), installer);

    ZipWriter deflated;
    // A directory entry with no data, written before the deflated installer.
    deflated.add("folder/", "");
    deflated.add("folder/quiverly.msi", installer, true);
    found = find_installer(deflated.finish());
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ(text((*found)->data), installer);

    ZipWriter none;
    none.add("notes.txt", "nothing to install");
    found = find_installer(none.finish());
    ASSERT_TRUE(found);
    // No installer is a success that holds nothing, not an error.
    EXPECT_FALSE(*found);
}

TEST(Zip, RefusesDamagedEncryptedAndOversizedEntries)
{
    // The default limit 512u << 20 is 536870912 bytes.
    auto error = [](const std::vector<std::uint8_t>& zip, std::uint64_t max = 512u << 20) {
        auto found = find_installer(zip, max);
        return found ? std::string("accepted") : found.error();
    };
    ZipWriter bad_crc;
    bad_crc.add("a.exe", "MZ data", false, false, true);
    EXPECT_EQ(error(bad_crc.finish()), "the update archive is not a valid ZIP file");

    ZipWriter encrypted;
    encrypted.add("a.exe", "MZ data", false, true);
    EXPECT_EQ(error(encrypted.finish()), "encrypted update archives are not supported");

    ZipWriter big;
    big.add("a.exe", std::string(2000, 'M'), true);
    // 2000 repeated bytes deflate to far fewer than 1000 bytes, so the 1000-byte limit is refused
    // on the uncompressed size.
    EXPECT_EQ(error(big.finish(), 1000), "the installer in the update archive is too large");

    auto truncated = big.finish();
    // Removing 20 bytes shifts everything after them, so the recorded offsets and sizes no longer
    // match the bytes.
    truncated.erase(truncated.begin() + 40, truncated.begin() + 60);
    EXPECT_EQ(error(truncated), "the update archive is not a valid ZIP file");
    // A bare local header signature with nothing after it.
    EXPECT_EQ(error({'P', 'K', 3, 4}), "the update archive is not a valid ZIP file");

    // A deflated entry that claims more bytes than it holds.
    ZipWriter liar;
    liar.add("a.exe", "MZ short", true);
    auto lying = liar.finish();
    // The uncompressed size in the central directory (after the local part).
    std::size_t central = 0;
    // Keeps the last match of the central directory signature; with one entry, that is its record.
    for (std::size_t i = 0; i + 4 <= lying.size(); ++i)
        if (lying[i] == 'P' && lying[i + 1] == 'K' && lying[i + 2] == 1 && lying[i + 3] == 2)
            central = i;
    // Bytes 24 to 27 of a central record hold the uncompressed size; setting the low byte to 0xff
    // claims 255 bytes where inflating "MZ short" gives 8.
    lying[central + 24] = 0xff;
    EXPECT_EQ(error(lying), "the update archive is not a valid ZIP file");
}
