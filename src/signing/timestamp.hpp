// RFC 3161 timestamps: a request over a SHA-256 imprint with a random nonce and the
// authority's certificate asked for, the reply checked before it is used (granted, the same
// imprint and nonce, the token's signature good under the certificate it carries), and the
// token added to a CMS signature as its id-aa-signatureTimeStampToken, or used whole as a
// document timestamp.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signing/fetch.hpp"

namespace quiverly::signing {

using Bytes = std::vector<std::uint8_t>;

struct TimestampRequest {
    Bytes der;
    Bytes nonce;  // big-endian, as the request carries it
    Bytes imprint;  // SHA-256 of the data
};

// A request for a timestamp over `data`, or over the concatenation of `pieces` (hashed here
// with SHA-256).
std::expected<TimestampRequest, std::string> timestamp_request(std::span<const std::span<const std::uint8_t>> pieces);
std::expected<TimestampRequest, std::string> timestamp_request(std::span<const std::uint8_t> data);

// The token (a CMS SignedData, DER) of the reply `reply` to `request`, once it checks out;
// else the reason, a phrase ("the server refused: …", "the token is for other data").
std::expected<Bytes, std::string> check_timestamp_reply(std::span<const std::uint8_t> reply, const TimestampRequest& request);

// Asks the server at `url` for a timestamp over the pieces and checks its reply.
std::expected<Bytes, std::string> fetch_timestamp(std::string_view url, std::span<const std::span<const std::uint8_t>> pieces, const FetchLimits& limits = {});

// The signer's signature value in a CMS SignedData with one signer (what a signature
// timestamp covers).
std::expected<Bytes, std::string> signature_value(std::span<const std::uint8_t> cms);

// `cms` with `token` added as its signer's unsigned id-aa-signatureTimeStampToken attribute.
std::expected<Bytes, std::string> add_signature_timestamp(std::span<const std::uint8_t> cms, std::span<const std::uint8_t> token);

// Timestamps a finished signature: the token over its signature value, added to it.
std::expected<Bytes, std::string> timestamp_signature(std::span<const std::uint8_t> cms, std::string_view url, const FetchLimits& limits = {});

}  // namespace quiverly::signing
