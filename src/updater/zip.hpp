// Reading the installer out of a ZIP update package (stored or deflated entries).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quiverly::updater {

struct ZipEntry {
    std::string name;
    std::vector<std::uint8_t> data;
};

// The first file whose name ends in ".exe" or ".msi" (in any case), extracted and checked
// against its CRC; nothing when the archive holds none. A malformed, encrypted or ZIP64
// archive, or an entry larger than `max_size`, is an error.
std::expected<std::optional<ZipEntry>, std::string> find_installer(std::span<const std::uint8_t> archive, std::uint64_t max_size = 512u << 20);

}  // namespace quiverly::updater
