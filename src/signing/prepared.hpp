// A prepared file: a PDF whose last update holds a signature dictionary with two placeholders,
// which signing fills in place (nothing moves, so the offsets the file's cross-reference
// table gives stay true):
//   /ByteRange [0 0000000000 0000000000 0000000000]   (the width of the ranges written later)
//   /Contents <0000…0000>                               (the hole the signature goes in)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signing/identity.hpp"

namespace quiverly::signing {

inline constexpr std::string_view byte_range_placeholder = "/ByteRange [0 0000000000 0000000000 0000000000]";

struct SignatureSlots {
    // Where the placeholder's "[" starts, and how many bytes it has up to and with its "]".
    std::size_t byte_range_at = 0;
    std::size_t byte_range_size = 0;
    // The hole: from its "<" to just past its ">".
    std::size_t contents_begin = 0;
    std::size_t contents_end = 0;
};

// The last signature dictionary's placeholders: the ByteRange placeholder, then, in the same
// object, "/Contents <" with nothing but "0" up to ">".
std::expected<SignatureSlots, std::string> find_signature_slots(const std::vector<std::uint8_t>& pdf);

// Fills /ByteRange (the whole file but the hole), signs the two ranges with `identity` and
// writes the signature, in hexadecimal, into the hole. On failure the bytes may be partly
// filled; the caller writes nothing then.
std::expected<void, std::string> sign_prepared(std::vector<std::uint8_t>& pdf, const Identity& identity);

// A step on the finished signature before it is written (a timestamp added to it, say).
using SignatureStep = std::function<std::expected<Bytes, std::string>(Bytes)>;
std::expected<void, std::string> sign_prepared(std::vector<std::uint8_t>& pdf, const Identity& identity, const SignatureStep& then);

// What goes in the hole, made from the two pieces of the file it covers.
using HoleContents = std::function<std::expected<Bytes, std::string>(std::span<const std::span<const std::uint8_t>> pieces)>;
// Fills /ByteRange and writes what `contents` makes into the hole (a document timestamp's token).
std::expected<void, std::string> fill_prepared(std::vector<std::uint8_t>& pdf, const HoleContents& contents);

}  // namespace quiverly::signing
