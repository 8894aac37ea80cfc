// The HTTP the signing code needs: a timestamp request, an OCSP request, a CRL. Only the
// address given (a setting's or a certificate's), HTTP or HTTPS as it says; a bounded time
// and reply; no cookies; a redirect only to the same scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quiverly::signing {

struct FetchLimits {
    long timeout_seconds = 15;
    std::size_t max_bytes = std::size_t{4} << 20;
};

// POSTs `body` as `content_type` to `url` (a GET when `content_type` is empty); the reply's
// body when the server answered 200, else why not, as a phrase ("no answer within 15 s").
std::expected<std::vector<std::uint8_t>, std::string> fetch(std::string_view url, std::string_view content_type,
                                                           const std::vector<std::uint8_t>& body, const FetchLimits& limits = {});

}  // namespace quiverly::signing
