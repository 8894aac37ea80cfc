/*
 * Runs an HTTPS server on a kernel-chosen loopback port for tests. The constructor loads the test
 * certificate, binds the port and starts an accept thread, which starts one thread per connection
 * running serve. serve reads one request head, records its hit and headers under the shared lock,
 * finds the route for the path (404 if none) and writes a response shaped by the route's stall,
 * trickle, chunk and gate settings. A test holds a body half-way by pairing the server's
 * Gate::pass with wait_until_reached and open. The destructor sets m_stopping, joins the acceptor,
 * then joins the connection threads.
 */
#include "loopback_server.hpp"

#include <thread>

#include <optional>
#include <stdexcept>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

namespace quiverly::test {

void Gate::open()
{
    std::lock_guard lock(m_lock);
    m_open = true;
    m_changed.notify_all();
}

void Gate::wait_until_reached()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_reached; });
}

// The server side marks the gate reached and wakes wait_until_reached. It polls every 50 ms rather
// than waiting indefinitely because `stopping` is an atomic set outside this mutex, so no notify
// wakes it when the server stops.
void Gate::pass(const std::atomic<bool>& stopping)
{
    std::unique_lock lock(m_lock);
    m_reached = true;
    m_changed.notify_all();
    while (!m_open && !stopping)
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
}

struct LoopbackServer::Impl {
    SSL_CTX* ctx = nullptr;
    ~Impl()
    {
        if (ctx)
            SSL_CTX_free(ctx);
    }
};

LoopbackServer::LoopbackServer() : m_impl(std::make_unique<Impl>())
{
    // A client that hangs up mid-body must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    m_impl->ctx = SSL_CTX_new(TLS_server_method());
    std::string dir = QUIVERLY_FIXTURES "/updates/";
    // The certificate chain and the key must both load, or the server refuses to start.
    if (SSL_CTX_use_certificate_chain_file(m_impl->ctx, (dir + "test-server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_impl->ctx, (dir + "test-server-key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the loopback server could not load its test certificate");

    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one, so url can
    // name it.
    addr.sin_port = 0;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0)
        throw std::runtime_error("the loopback server could not listen");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer()
{
    // The acceptor is joined before the connection list is swapped out, so no thread can be
    // appended after the swap and then missed by the joins.
    m_stopping = true;
    m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_lock);
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
    close(m_listen);
}

std::string LoopbackServer::url(std::string_view path) const { return fmt::format("https://localhost:{}{}", m_port, path); }

void LoopbackServer::set(const std::string& path, Route route)
{
    std::lock_guard lock(m_lock);
    m_routes[path] = std::make_shared<const Route>(std::move(route));
}

int LoopbackServer::hits(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    auto it = m_hits.find(path);
    return it == m_hits.end() ? 0 : it->second;
}

std::map<std::string, std::string> LoopbackServer::last_headers(const std::string& path) const
{
    std::lock_guard lock(m_lock);
    auto it = m_headers.find(path);
    return it == m_headers.end() ? std::map<std::string, std::string>{} : it->second;
}

void LoopbackServer::accept_loop()
{
    while (!m_stopping) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms poll timeout means m_stopping is rechecked at least that often; a failed
        // accept is skipped rather than ending the loop.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_lock);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

bool write_all(SSL* ssl, std::string_view data)
{
    while (!data.empty()) {
        // SSL_write takes an int length, so each call is capped at 1 << 30 bytes; partial writes
        // advance the view until everything is sent or a write fails.
        int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Whatever";
    }
}

}  // namespace

void LoopbackServer::serve(int fd)
{
    timeval timeout{10, 0};
    // A 10-second receive timeout makes SSL_read fail for a silent client instead of blocking a
    // thread that the destructor must join.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(m_impl->ctx);
    SSL_set_fd(ssl, fd);
    // Every exit path below calls this once, releasing the TLS object and the socket together.
    auto done = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        done();
        return;
    }
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers, or until 64 KiB have arrived; request
    // bytes that arrive after the headers are ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            done();
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path is the text between the first two spaces, e.g. "GET /latest.json HTTP/1.1" gives
    // "/latest.json".
    std::size_t sp1 = request.find(' ');
    std::size_t sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    std::map<std::string, std::string> headers;
    // Parsing starts after the request line; lines without a colon, such as the closing empty
    // line, are skipped, names are lower-cased and leading spaces are stripped from values.
    for (std::size_t at = request.find("\r\n") + 2; at < request.size();) {
        std::size_t end = request.find("\r\n", at);
        std::string line = request.substr(at, end - at);
        at = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }

    // Shared, not copied: a benchmark's package is large.
    std::shared_ptr<const Route> found;
    {
        std::lock_guard lock(m_lock);
        // Hits and headers are recorded even for paths with no route, so a test can count requests
        // that were answered 404.
        ++m_hits[path];
        m_headers[path] = headers;
        if (auto it = m_routes.find(path); it != m_routes.end())
            found = it->second;
    }
    if (!found)
        found = std::make_shared<const Route>(Route{.status = 404, .body = "not here"});
    const Route& route = *found;
    // A local copy, because it is reset once passed so that the body is held only once.
    std::shared_ptr<Gate> gate = route.gate;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n", route.status, reason(route.status), route.content_type);
    if (!route.location.empty())
        head += fmt::format("Location: {}\r\n", route.location);
    // "auto" becomes the body size, e.g. a 10-byte body gives Content-Length: 10; any other text
    // is written as given, and no value leaves the header out.
    if (route.content_length)
        head += fmt::format("Content-Length: {}\r\n", *route.content_length == "auto" ? std::to_string(route.body.size()) : *route.content_length);
    head += "\r\n";
    if (!write_all(ssl, head)) {
        done();
        return;
    }
    if (route.stall) {
        // A gate nobody opens holds the thread after the headers until the server stops.
        Gate never;
        never.pass(m_stopping);
        done();
        return;
    }
    std::string_view body = route.body;
    // Each byte is its own write, followed by a sleep; stopping the server ends the loop early,
    // and chunk and gate play no part in this mode.
    if (route.trickle.count() > 0) {
        for (std::size_t at = 0; at < body.size() && !m_stopping; ++at) {
            if (!write_all(ssl, body.substr(at, 1)))
                break;
            std::this_thread::sleep_for(route.trickle);
        }
        done();
        return;
    }
    std::size_t piece = route.chunk ? route.chunk : 65536;
    std::size_t half = body.size() / 2;
    for (std::size_t at = 0; at < body.size();) {
        // With a gate and a 10-byte body, half is 5: the first write is clamped to 5 bytes, then
        // at is 5, the gate is passed and the remaining 5 bytes follow. A body of 0 or 1 byte has
        // half 0, so the gate is passed before anything is written.
        if (gate && at >= half) {
            gate->pass(m_stopping);
            gate.reset();
        }
        std::size_t n = std::min(piece, body.size() - at);
        if (gate)
            n = std::min(n, half - at == 0 ? n : half - at);
        // A failed write, such as a client that hung up, ends the body; SIGPIPE is ignored for
        // this case.
        if (!write_all(ssl, body.substr(at, n)))
            break;
        at += n;
    }
    done();
}

}  // namespace quiverly::test
