/*
 * Makes one bounded HTTP exchange with libcurl. fetch checks the scheme, configures an easy handle
 * whose protocol and redirects are limited to that scheme, and collects the reply through on_body
 * into a Reply capped at limits.max_bytes. Each failure (oversize reply, timeout, transport error,
 * status other than 200) comes back as a short phrase. A non-empty content_type makes the request
 * a POST; otherwise it is a GET.
 */
#include "signing/fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace quiverly::signing {

namespace {

// Overloads let one deleter type serve both the easy handle and the header list.
struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Reply {
    std::vector<std::uint8_t> body;
    std::size_t limit = 0;
    bool too_large = false;
};

// libcurl passes a size of 1, so n is the byte count. Returning 0 makes curl_easy_perform fail
// with a write error, and too_large marks that this refusal was because of the cap.
std::size_t on_body(char* data, std::size_t, std::size_t n, void* user)
{
    auto* reply = static_cast<Reply*>(user);
    if (reply->body.size() + n > reply->limit) {
        reply->too_large = true;
        return 0;
    }
    reply->body.insert(reply->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> fetch(std::string_view url, std::string_view content_type,
                                                           const std::vector<std::uint8_t>& body, const FetchLimits& limits)
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs exactly once, before the first handle
    // exists.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const char* scheme = nullptr;
    if (url.starts_with("http://"))
        scheme = "http";
    else if (url.starts_with("https://"))
        scheme = "https";
    else
        return std::unexpected(std::string("not an http:// or https:// address"));
    std::string address(url);
    // A NUL would make c_str() end the address early, so such a URL is refused.
    if (address.find('\0') != std::string::npos)
        return std::unexpected(std::string("not an http:// or https:// address"));

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        return std::unexpected(std::string("couldn't start an HTTP request"));
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, CurlFree> headers;
    if (!content_type.empty())
        headers.reset(curl_slist_append(nullptr, fmt::format("Content-Type: {}", content_type).c_str()));
    Reply reply;
    reply.limit = limits.max_bytes;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // Both the request and any redirect are limited to the scheme the URL named, so https can't be
    // redirected to http.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeout_seconds);
    // This stops early only when the server announces a length; on_body enforces the cap on bytes
    // as they actually arrive.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quiverly");
    if (headers) {
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    CURLcode rc = curl_easy_perform(c);
    // Checked before rc because a refused write shows up as a generic write error.
    if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(fmt::format("the reply is larger than {} MiB", limits.max_bytes >> 20));
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(fmt::format("no answer within {} s", limits.timeout_seconds));
    if (rc != CURLE_OK)
        return std::unexpected(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The status is the final response's after any redirects; any other code, including a 2xx
    // other than 200, is an error.
    if (status != 200)
        return std::unexpected(fmt::format("the server answered HTTP {}", status));
    return std::move(reply.body);
}

}  // namespace quiverly::signing
