// A test PKI made at run time with the openssl command: a root, an intermediate, a signer, a
// timestamp authority (timeStamping extended key usage) and an OCSP responder, every
// certificate pointing its OCSP address (AIA) and CRL (CDP) at a plain HTTP server on
// 127.0.0.1 that the test runs. The server answers timestamp requests with `openssl ts
// -reply`, OCSP requests with `openssl ocsp`, and serves the CRLs; a test can make it answer
// otherwise. No private key is ever committed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_identities.hpp"

namespace quiverly::signing::test_support {

struct HttpAnswer {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::vector<std::uint8_t> body;
    // Waits this long before answering (a server that doesn't answer in time).
    int delay_ms = 0;
};

// A plain HTTP/1.0 server on 127.0.0.1, one request at a time, on a thread of its own.
class LoopbackHttp {
public:
    using Handler = std::function<HttpAnswer(const std::string& method, const std::string& path, const std::vector<std::uint8_t>& body)>;
    explicit LoopbackHttp(Handler handler);
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;
    int port() const { return m_port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // Every path asked for, in order.
    std::vector<std::string> requests() const;

private:
    void serve();
    Handler m_handler;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class TestPki {
public:
    TestPki();
    const std::filesystem::path& dir() const { return m_dir.path; }
    std::filesystem::path file(const std::string& name) const { return m_dir.path / name; }
    // The signer's PKCS#12 (its chain: the intermediate), password "test".
    std::vector<std::uint8_t> signer_p12() const { return read_bytes(file("signer.p12")); }
    std::string tsa_url() const { return m_http->url("/tsa"); }
    std::string url(const std::string& path) const { return m_http->url(path); }
    // Revokes the signer at the intermediate's OCSP responder and in its CRL.
    void revoke_signer();
    // Replaces what the server answers at `path` (nullopt: as the PKI answers).
    void answer(const std::string& path, std::optional<HttpAnswer> answer);
    std::vector<std::string> requests() const { return m_http->requests(); }
    // Stops the server: every address in the certificates is then unreachable.
    void stop_server() { m_http.reset(); }

private:
    HttpAnswer serve(const std::string& method, const std::string& path, const std::vector<std::uint8_t>& body);
    TempDir m_dir;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, HttpAnswer>> m_overrides;
    std::unique_ptr<LoopbackHttp> m_http;
};

}  // namespace quiverly::signing::test_support
