// Standard Base64 (RFC 4648 alphabet, canonical "=" padding required).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::updater {

// Fails with "Invalid symbol {byte}, offset {index}.", "Invalid last symbol {byte},
// offset {index}.", "Invalid input length: {index}" or "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view text)
{
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quiverly::updater
