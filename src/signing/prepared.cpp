/*
 * Fills a prepared PDF in place: find_signature_slots locates the placeholders, fill_prepared
 * writes the real byte ranges, passes the two covered pieces to a HoleContents callback and writes
 * its bytes as hex into the hole, and sign_prepared makes that callback sign with an Identity and
 * then apply the optional SignatureStep. The ranges are written before the callback runs because
 * the signed pieces include them.
 */
#include "signing/prepared.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <span>

namespace quiverly::signing {

namespace {

std::string_view text_of(const std::vector<std::uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::string not_prepared = "The file to sign has no place prepared for the signature.";

}  // namespace

std::expected<SignatureSlots, std::string> find_signature_slots(const std::vector<std::uint8_t>& pdf)
{
    std::string_view text = text_of(pdf);
    // rfind takes the last placeholder in the file, the one the latest update added.
    std::size_t at = text.rfind(byte_range_placeholder);
    if (at == std::string_view::npos)
        return std::unexpected(not_prepared);
    SignatureSlots slots;
    // "/ByteRange " is skipped so the slot starts at "[": the 47 placeholder bytes minus 11 leave
    // 36 to fill.
    slots.byte_range_at = at + std::string_view("/ByteRange ").size();
    slots.byte_range_size = byte_range_placeholder.size() - std::string_view("/ByteRange ").size();
    // The hole belongs to the same dictionary: before the object ends.
    std::size_t end_of_object = text.find("endobj", at);
    std::size_t contents = text.find("/Contents <", at);
    if (contents == std::string_view::npos || contents > end_of_object)
        return std::unexpected(not_prepared);
    slots.contents_begin = contents + std::string_view("/Contents ").size();
    std::size_t close = text.find('>', slots.contents_begin);
    if (close == std::string_view::npos || close > end_of_object)
        return std::unexpected(not_prepared);
    std::string_view hole = text.substr(slots.contents_begin + 1, close - slots.contents_begin - 1);
    if (hole.empty() || hole.size() % 2 != 0 || hole.find_first_not_of('0') != std::string_view::npos)
        return std::unexpected(not_prepared);
    slots.contents_end = close + 1;
    return slots;
}

std::expected<void, std::string> sign_prepared(std::vector<std::uint8_t>& pdf, const Identity& identity)
{
    return sign_prepared(pdf, identity, {});
}

std::expected<void, std::string> sign_prepared(std::vector<std::uint8_t>& pdf, const Identity& identity, const SignatureStep& then)
{
    return fill_prepared(pdf, [&](std::span<const std::span<const std::uint8_t>> pieces) -> std::expected<Bytes, std::string> {
        auto signature = identity.sign_detached(pieces);
        // The signer's error passes through unchanged, as does the signature itself when no step
        // was given.
        if (!signature || !then)
            return signature;
        return then(std::move(*signature));
    });
}

std::expected<void, std::string> fill_prepared(std::vector<std::uint8_t>& pdf, const HoleContents& contents)
{
    auto slots = find_signature_slots(pdf);
    if (!slots)
        return std::unexpected(slots.error());
    std::size_t second = slots->contents_end;
    // Example: "<" at 1000 and just past ">" at 17386 in a 20000-byte file gives "[0 1000 17386
    // 2614]", 19 characters, padded with spaces to the slot's 36 so no byte after it moves.
    std::string ranges = fmt::format("[0 {} {} {}]", slots->contents_begin, second, pdf.size() - second);
    if (ranges.size() > slots->byte_range_size)
        return std::unexpected(std::string("The file is too large to sign."));
    ranges.resize(slots->byte_range_size, ' ');
    std::copy(ranges.begin(), ranges.end(), pdf.begin() + static_cast<std::ptrdiff_t>(slots->byte_range_at));

    std::span<const std::uint8_t> all(pdf);
    // The first piece stops just before "<" and the second starts just past ">", so the hole with
    // its brackets is the only part left unsigned.
    std::array<std::span<const std::uint8_t>, 2> pieces{all.first(slots->contents_begin), all.subspan(second)};
    auto signature = contents(pieces);
    if (!signature)
        return std::unexpected(signature.error());
    // Two hex digits per byte, brackets excluded: the example's 16384 digits hold 8192 bytes.
    std::size_t room = (slots->contents_end - slots->contents_begin - 2) / 2;
    if (signature->size() > room)
        return std::unexpected(fmt::format("The signature ({} bytes) doesn't fit the room prepared for it ({} bytes).", signature->size(), room));
    static constexpr char digits[] = "0123456789abcdef";
    // Writing starts just after "<"; digits the signature doesn't reach stay '0' as padding.
    std::size_t out = slots->contents_begin + 1;
    for (std::uint8_t byte : *signature) {
        pdf[out++] = static_cast<std::uint8_t>(digits[byte >> 4]);
        pdf[out++] = static_cast<std::uint8_t>(digits[byte & 0xf]);
    }
    return {};
}

}  // namespace quiverly::signing
