/*
 * Turns a `path` header value into a path: path_from_header admits only tab and printable ASCII,
 * percent_decode turns each %XX into its byte, and check_utf8 then requires the decoded bytes to
 * be well-formed UTF-8. Decoding comes after the ASCII check because it can yield bytes that check
 * would refuse.
 */
#include "lib/path_header.hpp"

#include <fmt/format.h>

namespace quiverly::files {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%2" is copied as is, as is "%zz";
        // "a%20b" gives 2*16+0 = 32, a space, so the result is "a b".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::expected<void, std::string> check_utf8(std::string_view text)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    auto invalid = [](std::size_t at, int length) {
        return std::unexpected(fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, at));
    };
    auto incomplete = [](std::size_t at) { return std::unexpected(fmt::format("incomplete utf-8 byte sequence from index {}", at)); };

    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char first = byte(i);
        if (first < 0x80) {
            ++i;
            continue;
        }
        // Bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte leads) and 0xF5 upward get
        // width 0 and are rejected as one-byte invalid sequences.
        int width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3 : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
        if (width == 0)
            return invalid(i, 1);
        if (i + 1 >= n)
            return incomplete(i);
        unsigned char second = byte(i + 1);
        bool second_ok = false;
        // The second byte's allowed range excludes overlong forms after 0xE0 and 0xF0, surrogates
        // after 0xED, and code points past U+10FFFF after 0xF4; other leads take any continuation
        // byte.
        switch (width) {
        case 2:
            second_ok = cont(second);
            break;
        case 3:
            second_ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) || (first >= 0xE1 && first <= 0xEC && cont(second))
                || (first == 0xED && second >= 0x80 && second <= 0x9F) || (first >= 0xEE && cont(second));
            break;
        default:
            second_ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) || (first >= 0xF1 && first <= 0xF3 && cont(second))
                || (first == 0xF4 && second >= 0x80 && second <= 0x8F);
        }
        if (!second_ok)
            return invalid(i, 1);
        // Later bytes need only be continuation bytes, and a failure at offset k reports k bytes:
        // E2 82 41 gives "invalid utf-8 sequence of 2 bytes from index" at the E2.
        for (int k = 2; k < width; ++k) {
            if (i + static_cast<std::size_t>(k) >= n)
                return incomplete(i);
            if (!cont(byte(i + static_cast<std::size_t>(k))))
                return invalid(i, k);
        }
        i += static_cast<std::size_t>(width);
    }
    return {};
}

std::expected<std::string, std::string> path_from_header(std::string_view header)
{
    for (char c : header) {
        auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 32 && b <= 126)))
            return std::unexpected("failed to convert header to a str");
    }
    std::string path = percent_decode(header);
    if (auto valid = check_utf8(path); !valid)
        return std::unexpected(valid.error());
    return path;
}

}  // namespace quiverly::files
