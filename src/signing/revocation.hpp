// Validation data for a signature: for every certificate of the signer's chain and of its
// timestamp authority's, an OCSP response from the certificate's OCSP address (AIA), or else
// a CRL from its distribution point (CDP), each checked (signed by the issuer or a responder
// it authorised, good, current) before it is kept, with the certificates themselves. What
// can't be had is named with its reason, never silently left out.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "signing/fetch.hpp"
#include "signing/identity.hpp"

namespace quiverly::signing {

struct GatheredValidationData {
    std::vector<Bytes> certificates;
    std::vector<Bytes> ocsp_responses;
    std::vector<Bytes> crls;
    // The /VRI key: SHA-1 of the signature's /Contents as the file holds it, upper-case hex.
    std::string vri;
    struct Failure {
        std::string name;  // the certificate's common name
        std::string reason;  // a phrase: "the OCSP server answered HTTP 503"
    };
    std::vector<Failure> failures;
};

// The last signature's /Contents in a signed PDF, decoded (with the zero padding after the
// CMS, as the file holds it).
std::expected<Bytes, std::string> last_signature_contents(std::span<const std::uint8_t> pdf);

// Gathers the validation data for the CMS signature `contents` (zero padding allowed), at
// `now_unix`. Issuers are found among the signature's own certificates and the system's.
std::expected<GatheredValidationData, std::string> gather_validation_data(std::span<const std::uint8_t> contents, std::int64_t now_unix,
                                                                          const FetchLimits& limits = {});

}  // namespace quiverly::signing
