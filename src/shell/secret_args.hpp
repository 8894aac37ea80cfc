// The arguments of a command whose body carries a secret (a password): a flat JSON object
// read straight from the body the shell wiped-on-free, every value decoded into wiped memory,
// with no other copy made on the way (a general JSON parser keeps pieces of what it reads).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace quiverly::shell {

class SecretArgs {
public:
    // A JSON object whose values are strings, numbers, true, false or null (each kept as its
    // text: a string's decoded, the others as written). Anything else — nesting, a repeated
    // name, text after the object — is refused. Names are not secret; values may be.
    static std::expected<SecretArgs, std::string> parse(std::span<const std::uint8_t> body);

    // The value of `name`, or nothing.
    [[nodiscard]] const SecretBytes* find(std::string_view name) const;
    // A value that is not secret (a path), as a string; nothing when it isn't a JSON string.
    [[nodiscard]] std::optional<std::string> text(std::string_view name) const;

private:
    struct Entry {
        std::string name;
        SecretBytes value;
        bool is_string = false;
    };
    std::vector<Entry> m_entries;
};

}  // namespace quiverly::shell
