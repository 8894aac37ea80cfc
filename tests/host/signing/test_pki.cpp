/*
 * Builds a test PKI in a temporary directory by running the openssl command, then serves its OCSP,
 * timestamp and CRL answers from a loopback HTTP server running on its own thread. LoopbackHttp
 * accepts one connection at a time, parses the request line and Content-Length, records the path,
 * and passes method, path and body to a handler. TestPki's handler first checks the per-path
 * overrides a test set with answer(), then runs openssl ts, openssl ocsp or openssl ca against
 * files in the directory. The openssl ca index files written at construction are read by both the
 * OCSP responder and the CRL generation, which is how revoke_signer changes both. Server thread
 * and test code touch TestPki state only under its mutex, so changes take effect at the next
 * request.
 */
#include "test_pki.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quiverly::signing::test_support {

namespace {

// Runs a shell command and turns a nonzero exit into an exception carrying the command and its
// output; inside TestPki::serve this reaches LoopbackHttp, which answers 500 with that message.
void must(const std::string& command)
{
    auto result = run_command(command);
    if (result.status != 0)
        throw std::runtime_error(fmt::format("test PKI: `{}` failed: {}", command, result.output));
}

void write_text(const std::filesystem::path& path, const std::string& text)
{
    // A temporary stream: the file is truncated, written and closed by the end of this statement,
    // and binary mode keeps the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
}

// Appends to `into` until it holds `want` bytes in total, never reading more than is still missing
// so nothing past the body is consumed; returns false if the peer closes or read fails first,
// keeping what arrived.
bool read_exactly(int fd, std::string& into, std::size_t want)
{
    char buffer[4096];
    while (into.size() < want) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - into.size()));
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

LoopbackHttp::LoopbackHttp(Handler handler) : m_handler(std::move(handler))
{
    // Apart from family and address the sockaddr stays zeroed, so the port is 0 and bind lets the
    // kernel pick a free one; getsockname then reads back the port chosen.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 16) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test HTTP server: can't listen");
    m_port = ntohs(address.sin_port);
    // The thread starts last, after m_port is known, so url() works as soon as construction
    // returns.
    m_thread = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp()
{
    // serve polls with a 50 ms timeout and rechecks this flag, so join waits at most one poll plus
    // a request in progress; the listening socket is closed only after join, so the thread never
    // polls a closed descriptor.
    m_stopping = true;
    m_thread.join();
    ::close(m_socket);
}

std::vector<std::string> LoopbackHttp::requests() const
{
    // Returns a copy taken under the lock, since the server thread appends while tests read.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackHttp::serve()
{
    while (!m_stopping) {
        pollfd waiting{m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::string head;
        char c;
        // Reads one byte at a time so nothing past the blank line ending the head is consumed;
        // stops at 16384 bytes or when the client closes.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && ::read(client, &c, 1) == 1)
            head.push_back(c);
        std::size_t length = 0;
        // Each header line starts two bytes after a CRLF, so the request line itself is never
        // matched; the match is case-insensitive and the last Content-Length wins. For
        // "Content-Length: 42" the remainder " 42" gives 42, as stoul skips leading spaces.
        for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
            if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
                length = std::stoul(line.substr(15));
        }
        std::string body;
        // No Content-Length leaves length 0 and an empty body; a client that closes early leaves
        // the body shorter.
        read_exactly(client, body, length);
        // For the request line "POST /ocsp HTTP/1.0" the method is the text before the first
        // space, "POST", and the path the text between the first and second spaces, "/ocsp".
        std::string method = head.substr(0, head.find(' '));
        std::size_t path_at = head.find(' ') + 1;
        std::string path = head.substr(path_at, head.find(' ', path_at) - path_at);
        {
            // The path is recorded before the handler runs, so requests() also lists paths
            // answered by overrides, 404s and failures.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(path);
        }
        HttpAnswer answer;
        try {
            answer = m_handler(method, path, std::vector<std::uint8_t>(body.begin(), body.end()));
        } catch (const std::exception& error) {
            answer = {500, "text/plain", std::vector<std::uint8_t>(error.what(), error.what() + std::strlen(error.what()))};
        }
        // Sleeps in 20 ms steps and stops early once the server is stopping, so a long delay_ms
        // never holds the destructor's join for its full length.
        for (int waited = 0; waited < answer.delay_ms && !m_stopping; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string reply = fmt::format("HTTP/1.0 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", answer.status,
                                        answer.content_type, answer.body.size());
        reply.append(answer.body.begin(), answer.body.end());
        std::size_t sent = 0;
        while (sent < reply.size()) {
            // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE; any send
            // failure just drops the rest of the reply.
            ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }
}

TestPki::TestPki()
{
    // The server is made first because the certificates' OCSP and CRL addresses need its port. The
    // handler captures this; m_dir, m_mutex and m_overrides are declared before m_http, so they
    // exist before the server thread starts and are destroyed only after it is joined.
    m_http = std::make_unique<LoopbackHttp>([this](const std::string& method, const std::string& path, const std::vector<std::uint8_t>& body) {
        return serve(method, path, body);
    });
    const std::string d = m_dir.path.string();
    const std::string base = m_http->url("");
    auto key = [&](const std::string& name) { must(fmt::format("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out {}/{}.key", d, name)); };
    // An issued certificate: its extensions in a file, its line in the issuer's index.
    auto issue = [&](const std::string& name, const std::string& cn, const std::string& issuer, int serial, const std::string& extensions) {
        key(name);
        write_text(m_dir.path / (name + ".ext"), extensions);
        must(fmt::format("openssl req -new -key {0}/{1}.key -subj '/CN={2}' -out {0}/{1}.csr", d, name, cn));
        // Signs the request with the issuer's key and certificate, adding the extensions from the
        // .ext file, so an issuer must be made before anything it issues.
        must(fmt::format("openssl x509 -req -in {0}/{1}.csr -CA {0}/{3}.pem -CAkey {0}/{3}.key -set_serial {4} -days 30 -sha256 "
                         "-extfile {0}/{1}.ext -out {0}/{1}.pem",
                         d, name, cn, issuer, serial));
        // Appends an openssl ca index line: status V, an expiry, an empty revocation field, the
        // serial in upper-case hexadecimal (0x2001 gives "2001"), "unknown" as file name, and the
        // subject; revoke_signer edits this line.
        std::ofstream(m_dir.path / (issuer + "-index.txt"), std::ios::app) << fmt::format("V\t351231235959Z\t\t{:X}\tunknown\t/CN={}\n", serial, cn);
    };
    key("root");
    must(fmt::format("openssl req -x509 -new -key {0}/root.key -subj '/CN=Test Root CA' -days 30 -sha256 "
                     "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out {0}/root.pem",
                     d));
    // Each index is created empty before issue() appends to it, since writing it afterwards would
    // truncate entries already added.
    write_text(m_dir.path / "root-index.txt", "");
    // The signer and the timestamp authority point OCSP at /ocsp and their CRL at /inter.crl; the
    // intermediate names only /root.crl, and the OCSP responder carries no revocation addresses.
    const std::string revocation = fmt::format("authorityInfoAccess=OCSP;URI:{0}/ocsp\ncrlDistributionPoints=URI:{0}/inter.crl\n", base);
    issue("inter", "Test Intermediate CA", "root", 0x1000,
          fmt::format("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\ncrlDistributionPoints=URI:{}/root.crl\n", base));
    write_text(m_dir.path / "inter-index.txt", "");
    issue("signer", "Test Signer", "inter", 0x2001, "keyUsage=critical,digitalSignature,nonRepudiation\n" + revocation);
    issue("tsa", "Test Timestamp Authority", "inter", 0x2002, "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n" + revocation);
    issue("ocsp", "Test OCSP Responder", "inter", 0x2003, "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,OCSPSigning\nnoCheck=ignored\n");
    must(fmt::format("cat {0}/inter.pem {0}/root.pem > {0}/chain.pem", d));
    must(fmt::format("openssl pkcs12 -export -inkey {0}/signer.key -in {0}/signer.pem -certfile {0}/inter.pem -passout pass:test -out {0}/signer.p12", d));
    // Each CA gets a CRL number file and a minimal openssl ca configuration whose database is the
    // index issue() fills, so -gencrl lists whatever that index marks revoked.
    for (const std::string ca : {"root", "inter"}) {
        write_text(m_dir.path / (ca + "-crlnumber"), "1000\n");
        write_text(m_dir.path / (ca + "-ca.cnf"), fmt::format("[ ca ]\ndefault_ca = this\n[ this ]\ndatabase = {0}/{1}-index.txt\ncrlnumber = {0}/{1}-crlnumber\n"
                                                               "default_md = sha256\ndefault_crl_days = 7\n",
                                                               d, ca));
    }
    write_text(m_dir.path / "tsaserial", "01\n");
    // The configuration openssl ts -reply reads: it signs with tsa.key and tsa.pem, includes the
    // intermediate's certificate, and accepts only SHA-256 message imprints.
    write_text(m_dir.path / "tsa.cnf", fmt::format("[ tsa ]\ndefault_tsa = this\n[ this ]\nserial = {0}/tsaserial\nsigner_cert = {0}/tsa.pem\n"
                                                   "certs = {0}/inter.pem\nsigner_key = {0}/tsa.key\nsigner_digest = sha256\n"
                                                   "default_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\nordering = no\ntsa_name = yes\n"
                                                   "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n",
                                                   d));
}

void TestPki::revoke_signer()
{
    // Takes the same lock as serve, so no OCSP answer or CRL is built from a half-written index.
    std::lock_guard lock(m_mutex);
    auto path = m_dir.path / "inter-index.txt";
    auto bytes = read_bytes(path);
    std::string text(bytes.begin(), bytes.end());
    // Finds the signer's line by its empty revocation field followed by its serial, then steps
    // back to the start of that line, or to 0 if it is the first.
    std::size_t at = text.find("\t\t2001\t");
    at = text.rfind('\n', at);
    at = at == std::string::npos ? 0 : at + 1;
    // `tab` ends the status field and `empty` ends the expiry field, so inserting right after
    // `empty` fills the revocation field; the status is replaced first with one character of the
    // same length, which keeps `empty` pointing at the same place.
    std::size_t tab = text.find('\t', at);
    std::size_t empty = text.find('\t', tab + 1);
    text.replace(at, 1, "R");
    text.insert(empty + 1, "260101000000Z");
    write_text(path, text);
}

void TestPki::answer(const std::string& path, std::optional<HttpAnswer> answer)
{
    std::lock_guard lock(m_mutex);
    // Removes any earlier entry for the path before adding, so each path has at most one override
    // and nullopt restores the PKI's own answer.
    std::erase_if(m_overrides, [&](const auto& entry) { return entry.first == path; });
    if (answer)
        m_overrides.emplace_back(path, std::move(*answer));
}

HttpAnswer TestPki::serve(const std::string& method, const std::string& path, const std::vector<std::uint8_t>& body)
{
    // The lock is held for the whole request, openssl runs included, so answer() and
    // revoke_signer() wait until the current answer is built; overrides match by path alone,
    // whatever the method.
    std::lock_guard lock(m_mutex);
    for (const auto& [overridden, answer] : m_overrides)
        if (overridden == path)
            return answer;
    const std::string d = m_dir.path.string();
    // The counter is shared by every TestPki and only grows, so each request's query and reply
    // files get names no other request uses.
    static std::atomic<int> counter{0};
    const std::string n = std::to_string(++counter);
    if (method == "POST" && path == "/tsa") {
        write_bytes(m_dir.path / ("q" + n + ".tsq"), body);
        must(fmt::format("openssl ts -reply -config {0}/tsa.cnf -queryfile {0}/q{1}.tsq -out {0}/q{1}.tsr", d, n));
        return {200, "application/timestamp-reply", read_bytes(m_dir.path / ("q" + n + ".tsr"))};
    }
    if (method == "POST" && path == "/ocsp") {
        write_bytes(m_dir.path / ("q" + n + ".ocq"), body);
        // The index is read anew at every request, so a revocation shows in the next response; the
        // answer is signed with the OCSP responder's key and certificate and marked good for one
        // day.
        must(fmt::format("openssl ocsp -index {0}/inter-index.txt -CA {0}/inter.pem -rsigner {0}/ocsp.pem -rkey {0}/ocsp.key "
                         "-reqin {0}/q{1}.ocq -respout {0}/q{1}.ocr -ndays 1",
                         d, n));
        return {200, "application/ocsp-response", read_bytes(m_dir.path / ("q" + n + ".ocr"))};
    }
    if (method == "GET" && (path == "/root.crl" || path == "/inter.crl")) {
        const std::string ca = path == "/root.crl" ? "root" : "inter";
        // A CRL is generated from the current index at every GET. If writing DER directly fails,
        // the shell runs the second group instead: generate PEM, then convert it to DER with
        // openssl crl. Either way the result lands in <ca>.crl.
        must(fmt::format("openssl ca -batch -config {0}/{1}-ca.cnf -gencrl -keyfile {0}/{1}.key -cert {0}/{1}.pem -outform DER -out {0}/{1}.crl 2>&1 || "
                         "(openssl ca -batch -config {0}/{1}-ca.cnf -gencrl -keyfile {0}/{1}.key -cert {0}/{1}.pem -out {0}/{1}.crlpem && "
                         "openssl crl -in {0}/{1}.crlpem -outform DER -out {0}/{1}.crl)",
                         d, ca));
        return {200, "application/pkix-crl", read_bytes(m_dir.path / (ca + ".crl"))};
    }
    // Any other method or path, GET /tsa included, gets an empty 404.
    return {404, "text/plain", {}};
}

}  // namespace quiverly::signing::test_support
