// The target path a write request carries in its `path` header: plain text rules, the same
// on every platform.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quiverly::files {

// Percent-decoding of a header value: "%" and two hexadecimal digits give a byte; any
// other "%" stays as it is.
std::string percent_decode(std::string_view text);

// Checks UTF-8, with the messages "invalid utf-8 sequence of N bytes from index I" and
// "incomplete utf-8 byte sequence from index I".
std::expected<void, std::string> check_utf8(std::string_view bytes);

// The path a `path` header names: only visible ASCII and tabs ("failed to convert header
// to a str" otherwise), percent-decoded, then valid UTF-8 (check_utf8's messages).
std::expected<std::string, std::string> path_from_header(std::string_view header);

}  // namespace quiverly::files
