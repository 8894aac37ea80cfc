// An HTTPS server on 127.0.0.1 for the update tests and benchmark, with the test
// certificate (tests/fixtures/updates). Each route answers with a fixed response that
// can be cut into small TLS records, held at a gate half-way, or stalled.
#pragma once

#include <chrono>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quiverly::test {

// Holds a response half-way through its body until opened.
class Gate {
public:
    void open();
    void wait_until_reached();
    // Server side: marks the gate reached and waits until it is opened or `stopping` is set.
    void pass(const std::atomic<bool>& stopping);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // The Content-Length header as written; none for a body ended by closing.
    std::optional<std::string> content_length = std::string("auto");
    std::size_t chunk = 0;  // >0: each piece of this size is its own TLS record
    std::shared_ptr<Gate> gate;  // the body stops half-way until the gate opens
    bool stall = false;  // headers, then nothing until the server stops
    // >0: the body goes out one byte at a time, this long apart (a feed that trickles).
    std::chrono::milliseconds trickle{0};
    std::string location;  // a redirect target
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const;
    void set(const std::string& path, Route route);
    int hits(const std::string& path) const;
    // The headers of the last request for the path, names lower-cased.
    std::map<std::string, std::string> last_headers(const std::string& path) const;

private:
    void accept_loop();
    void serve(int fd);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<const Route>> m_routes;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::map<std::string, std::string>> m_headers;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

}  // namespace quiverly::test
