#include "updater/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace quiverly::updater {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xff;
constexpr char pad = '=';

constexpr std::array<std::uint8_t, 256> decode_table = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}();

std::string invalid_symbol(std::size_t offset, unsigned char byte) { return fmt::format("Invalid symbol {}, offset {}.", byte, offset); }

}  // namespace

// The checks run in a fixed order, so that a text with several faults always reports the
// same one: a stray last byte of a text one symbol past a whole quad, then every symbol
// before the final quad, then the final quad's symbols, its length, its padding and
// finally bits that the last symbol carries beyond the decoded bytes.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text)
{
    const std::size_t n = text.size();
    const std::size_t rem = n % 4;
    if (rem == 1) {
        auto last = static_cast<unsigned char>(text[n - 1]);
        if (last != pad && decode_table[last] == invalid)
            return std::unexpected(invalid_symbol(n - 1, last));
    }
    // Every quad but the last is decoded here; the last may hold padding.
    std::size_t body = n - rem;
    if (rem == 0 && body >= 4)
        body -= 4;

    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            auto c = static_cast<unsigned char>(text[i + j]);
            std::uint8_t v = decode_table[c];
            if (v == invalid)
                return std::unexpected(invalid_symbol(i + j, c));
            acc = (acc << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(acc >> 16));
        out.push_back(static_cast<std::uint8_t>(acc >> 8));
        out.push_back(static_cast<std::uint8_t>(acc));
    }
    if (n == 0)
        return out;

    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < n; ++k) {
        auto c = static_cast<unsigned char>(text[body + k]);
        if (c == pad) {
            // Padding may only follow two or three symbols of the quad.
            if (k < 2)
                return std::unexpected(invalid_symbol(body + k, c));
            if (padding == 0)
                first_pad = k;
            ++padding;
            continue;
        }
        if (padding > 0)
            return std::unexpected(invalid_symbol(body + first_pad, static_cast<unsigned char>(pad)));
        std::uint8_t v = decode_table[c];
        if (v == invalid)
            return std::unexpected(invalid_symbol(body + k, c));
        last_symbol = c;
        morsels[count++] = v;
    }
    if (count < 2)
        return std::unexpected(fmt::format("Invalid input length: {}", body + count));
    if ((padding + count) % 4 != 0)
        return std::unexpected("Invalid padding");

    std::uint32_t acc = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) | (std::uint32_t{morsels[2]} << 14) |
                        (std::uint32_t{morsels[3]} << 8);
    std::size_t bytes = count * 6 / 8;
    std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
    if ((acc & unused) != 0)
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + count - 1));
    for (std::size_t b = 0; b < bytes; ++b)
        out.push_back(static_cast<std::uint8_t>(acc >> (24 - 8 * b)));
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(alphabet[(v >> s) & 63]);
    }
    if (std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (left == 2)
            v |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(left == 2 ? alphabet[(v >> 6) & 63] : pad);
        out.push_back(pad);
    }
    return out;
}

}  // namespace quiverly::updater
