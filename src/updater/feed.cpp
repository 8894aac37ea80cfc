/*
 * Fetches the update feed and update packages over HTTP(S) with libcurl. Client::create checks the
 * configured endpoints and the current version. check_feed asks the endpoints in turn for a
 * release document and returns the update announced for this target when it passes the version
 * rule. download_package then fetches that package. Both go through http_get, which runs one curl
 * transfer whose header, body and progress callbacks share a Transfer record. For a package, a
 * BackgroundHash thread hashes the body in place while it arrives, and the PackageVerifier's
 * verdict is asked only after the transfer has ended and every byte has been hashed.
 */
#include "updater/feed.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <curl/curl.h>
#include <fmt/format.h>

#include "updater/release.hpp"
#include "updater/verify.hpp"

namespace quiverly::updater {

namespace {

// One deleter for each libcurl handle kind, chosen by overload, so each CurlPtr frees its handle
// with the matching cleanup call.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

void global_init()
{
    // libcurl's global setup must run once before any easy handle is made; call_once ensures that
    // even when several threads start requests together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ParsedUrl {
    std::string scheme;
};

std::expected<ParsedUrl, std::string> parse_url(const std::string& text)
{
    CurlPtr<CURLU> url(curl_url());
    if (!url)
        return std::unexpected("out of memory");
    // The URL is parsed by libcurl itself, so what passes here is what a transfer will accept;
    // only the scheme is kept, for secure_enough.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(fmt::format("invalid URL `{}`: {}", text, curl_url_strerror(rc)));
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return std::unexpected(fmt::format("invalid URL `{}`: no scheme", text));
    // The scheme string belongs to libcurl: `owned` frees it with curl_free after ParsedUrl has
    // copied it into a std::string.
    CurlPtr<char> owned(scheme);
    return ParsedUrl{scheme};
}

// Hashes the package on a thread of its own while it arrives, reading the received bytes
// where they already are: receiving and hashing then overlap instead of adding up, and
// nothing is copied for it. The buffer must not move while the thread may read it, so the
// receiving side drains it before growing the buffer (only a body longer than announced
// grows it).
class BackgroundHash {
public:
    // The thread starts in the initializer list and enters run() at once, so m_thread must stay
    // the last member: every field run() reads is constructed before it.
    explicit BackgroundHash(PackageVerifier& verifier) : m_verifier(verifier), m_thread([this] { run(); }) {}
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;
    // Joining here keeps the thread from outliving the verifier or the buffer; finish may run
    // twice, since the second join is skipped once the thread is no longer joinable.
    ~BackgroundHash() { finish(); }

    // The first `size` bytes at `base` have arrived.
    void advance(const std::uint8_t* base, std::size_t size)
    {
        {
            std::lock_guard lock(m_mutex);
            // Only the latest base and size are kept: each call supersedes the last, and the
            // thread hashes from m_hashed up to the new size.
            m_base = base;
            m_size = size;
        }
        m_more.notify_one();
    }
    // Returns once every byte given so far is hashed: the buffer may then move.
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_caught_up.wait(lock, [this] { return m_hashed == m_size; });
    }
    // Hashes what is left and ends the thread.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_more.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Wakes for new bytes or for a stop; bytes still pending are hashed before a stop is
            // honoured.
            m_more.wait(lock, [this] { return m_stopping || m_hashed < m_size; });
            if (m_hashed == m_size)
                return;  // stopping, and all is hashed
            // Example: after advance(base, 3 MiB) with 1 MiB already hashed, this piece is the 2
            // MiB starting at base + 1 MiB.
            std::span<const std::uint8_t> piece(m_base + m_hashed, m_size - m_hashed);
            // Hashing runs unlocked so the receiver can keep appending meanwhile; it still reads
            // the buffer in place, which is why the receiver drains before the buffer may move.
            lock.unlock();
            m_verifier.update(piece);
            lock.lock();
            m_hashed += piece.size();
            // Wakes drain, which waits for m_hashed to reach m_size.
            m_caught_up.notify_all();
        }
    }

    PackageVerifier& m_verifier;
    std::mutex m_mutex;
    std::condition_variable m_more;
    std::condition_variable m_caught_up;
    const std::uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
    std::size_t m_hashed = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

// One GET: the status, the announced length and the body, which goes to `on_chunk` piece
// by piece when given (and is then kept only if `keep` says so).
struct Transfer {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::vector<std::uint8_t> body;
    bool over_limit = false;
    bool wrong_status = false;
    // Set for package downloads: a non-2xx response is then dropped at its first body chunk
    // instead of being received and hashed.
    bool abort_on_error_status = false;
    std::uint64_t limit = 0;
    const ChunkFn* on_chunk = nullptr;
    PackageVerifier* verifier = nullptr;
    BackgroundHash* hash = nullptr;
    // How much of the body the hashing thread has been told of.
    std::size_t hash_told = 0;
    const std::stop_token* stop = nullptr;
    CURL* curl = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Every response (a redirect's too) starts with its status line and has its own headers.
    if (line.starts_with("HTTP/")) {
        // Forgetting the length at each status line keeps a redirect's Content-Length from being
        // taken as the final body's.
        t->content_length.reset();
        return line.size();
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    // Header names are case-insensitive, so the name is lowercased before the comparison.
    std::string name(line.substr(0, colon));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // Leading blanks and the trailing CR, LF and blanks are trimmed first, so
        // parse_content_length sees only the value.
        t->content_length = parse_content_length(value);
    }
    return line.size();
}

// Room for the whole announced package at once. Touching a hundred megabytes of fresh
// memory page by page costs as much as receiving it on some machines; huge pages, where
// the system offers them on request, cut those faults by a factor of 512.
#ifdef __linux__
// MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it, and the pages then fault in as written.
#ifdef MADV_POPULATE_WRITE
constexpr int populate_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_write = 23;
#endif
#endif

void reserve_package(std::vector<std::uint8_t>& body, std::uint64_t size)
{
    // The capacity becomes the announced size, so a body matching its Content-Length never
    // reallocates and the hashing thread's reads stay where they are.
    body.reserve(static_cast<std::size_t>(size));
#ifdef __linux__
    auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the buffer are advised: begin is rounded up and end down; with
    // 4096-byte pages, a buffer at 0x1010 with capacity 0x3000 gives 0x2000 to 0x4000.
    auto begin = (reinterpret_cast<std::uintptr_t>(body.data()) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(body.data()) + body.capacity()) & ~(page - 1);
    if (end > begin)
    {
        // Both madvise calls are hints whose results are not checked; a refusal leaves the memory
        // usable, only without that speed-up.
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        // One call maps the whole room in, rather than a fault for each page as it is written.
        madvise(reinterpret_cast<void*>(begin), end - begin, populate_write);
    }
#endif
}

constexpr std::size_t hash_step = 1024 * 1024;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The status is read at each body chunk, so the first chunk of an error response ends the
    // transfer; http_get then returns the Transfer with wrong_status set rather than an error.
    if (t->abort_on_error_status) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t->wrong_status = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // The bytes so far, or an announced length, beyond the limit end the transfer; with a limit of
    // 100 MiB and a Content-Length of 150 MiB, the very first chunk is refused.
    if (t->body.size() + n > t->limit || (t->content_length && *t->content_length > t->limit)) {
        t->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Room is reserved once, at the first chunk, and only when a length was announced; otherwise
    // the vector grows as usual.
    if (t->body.empty() && t->content_length)
        reserve_package(t->body, *t->content_length);
    if (t->hash != nullptr && t->body.size() + n > t->body.capacity())
        t->hash->drain();  // the buffer is about to move
    t->body.insert(t->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    // The hashing thread is woken a megabyte at a time, not for every read: each wake-up
    // takes the CPU from this thread on a busy machine. The rest is handed over at the end.
    if (t->hash != nullptr) {
        // With 512 KiB reads, the thread is told after every second read; a remainder under a
        // megabyte is handed over by http_get once the transfer ends.
        if (t->body.size() - t->hash_told >= hash_step) {
            t->hash->advance(t->body.data(), t->body.size());
            t->hash_told = t->body.size();
        }
    } else if (t->verifier != nullptr)
        t->verifier->update(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    // The callback gets this chunk's size and the announced total, which is nullopt when no length
    // was sent.
    if (t->on_chunk != nullptr)
        (*t->on_chunk)(n, t->content_length);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which http_get reports
    // as a stopped request; the stop token is thus polled at every progress call.
    return (t->stop != nullptr && t->stop->stop_requested()) ? 1 : 0;
}

// Whole MiB, rounded down: 150 MiB and 10 bytes prints as "150 MiB".
std::string limit_text(std::uint64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

std::string rate_text(long bytes_per_second)
{
    // Only exact multiples of 1024 are shown in KB/s: 2048 gives "2 KB/s", 1500 gives "1500
    // bytes/s".
    if (bytes_per_second >= 1024 && bytes_per_second % 1024 == 0)
        return fmt::format("{} KB/s", bytes_per_second / 1024);
    return fmt::format("{} bytes/s", bytes_per_second);
}

}  // namespace

std::string status_text(long code)
{
    static constexpr std::pair<long, std::string_view> reasons[] = {{200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"}};
    // A linear search; a code not listed comes back as the bare number, such as "299".
    for (const auto& [c, reason] : reasons) {
        if (c == code)
            return fmt::format("{} {}", code, reason);
    }
    return fmt::format("{}", code);
}

namespace {

struct GetOptions {
    std::string_view accept;
    std::uint64_t limit;
    // 0: no overall limit.
    long deadline_seconds = 0;
    // Below `low_speed_limit` bytes a second for `low_speed_seconds`, the transfer ends.
    long low_speed_limit = 1;
    long low_speed_seconds = 300;
    // The failure's text when either limit ends the transfer.
    std::function<std::string(const std::string& url)> timed_out_text;
    const ChunkFn* on_chunk = nullptr;
    bool abort_on_error_status = false;
    PackageVerifier* verifier = nullptr;
};

std::expected<Transfer, std::string> http_get(const std::string& url, const UpdaterConfig& config, const ClientOptions& options,
    const GetOptions& get, const std::stop_token& stop)
{
    global_init();
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl)
        return std::unexpected("could not start an HTTP request");
    Transfer t;
    t.limit = get.limit;
    t.on_chunk = get.on_chunk;
    t.verifier = get.verifier;
    // A hashing thread is made only when a verifier is given; on_body then hands the buffer to it.
    std::optional<BackgroundHash> hash;
    if (get.verifier != nullptr)
        t.hash = &hash.emplace(*get.verifier);
    t.stop = &stop;
    t.curl = curl.get();
    t.abort_on_error_status = get.abort_on_error_status;

    // libcurl reads the header list during the transfer, so it must outlive curl_easy_perform;
    // CurlPtr frees it when http_get returns.
    CurlPtr<curl_slist> headers(curl_slist_append(nullptr, fmt::format("Accept: {}", get.accept).c_str()));
    char error[CURL_ERROR_SIZE] = {};
    // The same list governs redirects, so a redirect can lead an https request to plain http only
    // when the configuration allows http.
    const char* protocols = config.dangerous_insecure_transport_protocol ? "http,https" : "https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // libcurl copies string options, so the temporary std::string may end right after this call.
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Larger reads than the 16 KiB default: a 100 MB package then costs far fewer trips.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // With the defaults, 1 byte a second over 300 seconds, only a transfer stalled for five
    // minutes is ended; it then fails with CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, get.low_speed_limit);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, get.low_speed_seconds);
    if (get.deadline_seconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, get.deadline_seconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, config.dangerous_accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, config.dangerous_accept_invalid_hostnames ? 0L : 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
        // Clearing CAPATH leaves the given file as the only source of trusted certificates.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress reporting must be on for on_progress, and so the stop token, to be consulted.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    // The last bytes are handed over and the thread joined before any result is returned, so the
    // verifier has seen the whole body before download_package asks for its verdict.
    if (hash) {
        hash->advance(t.body.data(), t.body.size());
        hash->finish();
        t.hash = nullptr;
    }
    // Checked first: a transfer abandoned for its status also ends in a write error, and the
    // caller reports the status instead.
    if (t.wrong_status)
        return t;
    // Refusing an oversized body also surfaces as a write error, so the flag is checked before rc
    // to give the clearer message.
    if (t.over_limit)
        return std::unexpected(fmt::format("error reading the response from {}: it is larger than {}", url, limit_text(get.limit)));
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return std::unexpected(fmt::format("error sending request for url ({}): the request was stopped", url));
    // A timeout without timed_out_text falls through to the generic message below.
    if (rc == CURLE_OPERATION_TIMEDOUT && get.timed_out_text)
        return std::unexpected(get.timed_out_text(url));
    if (rc != CURLE_OK)
        return std::unexpected(fmt::format("error sending request for url ({}): {}", url, error[0] ? error : curl_easy_strerror(rc)));
    return t;
}

// Plain http passes only when the configuration allows it; any other scheme fails.
bool secure_enough(const ParsedUrl& url, const UpdaterConfig& config)
{
    return url.scheme == "https" || (config.dangerous_insecure_transport_protocol && url.scheme == "http");
}

constexpr std::string_view insecure_endpoint = "The configured updater endpoint must use a secure protocol like `https`.";

}  // namespace

std::expected<Client, std::string> Client::create(UpdaterConfig config, std::string_view current_version, Target target, ClientOptions options)
{
    // Every endpoint is checked here, so a client is never built around an unparsable or insecure
    // endpoint.
    if (config.endpoints.empty())
        return std::unexpected("Updater does not have any endpoints set.");
    for (const auto& endpoint : config.endpoints) {
        auto url = parse_url(endpoint);
        if (!url)
            return std::unexpected(url.error());
        if (!secure_enough(*url, config))
            return std::unexpected(std::string(insecure_endpoint));
    }
    auto current = parse_version(current_version);
    if (!current)
        return std::unexpected(current.error());
    return Client(std::move(config), std::move(*current), std::move(target), std::move(options));
}

std::expected<std::optional<AvailableUpdate>, std::string> Client::check_feed(std::stop_token stop) const
{
    // Holds the latest failure, reported only if no endpoint yields a release.
    std::optional<std::string> remembered;
    std::optional<ReleaseDocument> release;
    const std::string current = m_current.to_string();
    for (const auto& endpoint : m_config.endpoints) {
        // request_url adds the current version and target to the endpoint, so the result is parsed
        // again even though the endpoint passed Client::create.
        std::string url = request_url(endpoint, current, m_target);
        if (auto parsed = parse_url(url); !parsed) {
            remembered = parsed.error();
            continue;
        }
        long deadline = m_options.release_deadline_seconds;
        auto response = http_get(url, m_config, m_options,
            {.accept = "application/json",
                .limit = m_options.max_release_bytes,
                .deadline_seconds = deadline,
                .low_speed_seconds = m_options.stall_seconds,
                .timed_out_text =
                    [deadline](const std::string& at) {
                        return fmt::format("The update feed ({}) did not send its release document within {} seconds.", at, deadline);
                    }},
            stop);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // 204 means the feed has nothing for this client: no update, and later endpoints are not
        // asked.
        if (response->status == 204)
            return std::nullopt;
        // Another non-2xx status moves on without setting remembered, so the message reported may
        // come from an earlier endpoint or be the default text.
        if (response->status < 200 || response->status > 299)
            continue;
        std::string_view text(reinterpret_cast<const char*>(response->body.data()), response->body.size());
        auto doc = parse_release(text);
        if (!doc) {
            remembered = doc.error();
            continue;
        }
        release = std::move(*doc);
        break;
    }
    if (!release)
        return std::unexpected(remembered.value_or("Could not fetch a valid release JSON from the remote"));

    auto entry = select_platform(*release, candidate_keys(m_target));
    if (!entry)
        return std::unexpected(entry.error());
    // With allowDowngrades any different version counts, even an older one; otherwise only a
    // greater one does: current 1.4.0 and feed 1.3.0 give no update unless downgrades are allowed.
    bool newer = m_config.allow_downgrades ? release->version != m_current : release->version > m_current;
    if (!newer)
        return std::nullopt;
    auto download = parse_url(entry->url);
    if (!download)
        return std::unexpected(download.error());
    // The signature guards the bytes, but a package fetched in the clear still tells any
    // listener what is being installed; it gets the endpoints' rule.
    if (!secure_enough(*download, m_config))
        return std::unexpected("The update package URL must use a secure protocol like `https`.");

    AvailableUpdate update;
    update.current_version = current;
    update.version = release->version.to_string();
    update.version_text = release->version_text;
    update.date = release->pub_date;
    update.notes = release->notes;
    update.download_url = entry->url;
    update.signature = entry->signature;
    update.install_mode = m_config.install_mode;
    update.installer_args = m_config.installer_args;
    return update;
}

std::expected<std::vector<std::uint8_t>, std::string> Client::download_package(const AvailableUpdate& update, const ChunkFn& on_chunk,
    std::stop_token stop) const
{
    // The verifier exists before the request so the body can be hashed as it arrives; it gets the
    // feed's signature and version text together with the configured key.
    PackageVerifier verifier(update.signature, m_config.pubkey, update.version_text, m_config.require_signed_version);
    // No overall deadline is set for a package, only the minimum rate over the window, so a slow
    // but steady download may take as long as it needs.
    auto response = http_get(update.download_url, m_config, m_options,
        {.accept = "application/octet-stream",
            .limit = m_options.max_package_bytes,
            .low_speed_limit = m_options.package_min_rate,
            .low_speed_seconds = m_options.package_rate_window_seconds,
            .timed_out_text =
                [rate = m_options.package_min_rate, window = m_options.package_rate_window_seconds](const std::string& at) {
                    return fmt::format("The update download ({}) was slower than {} for {} seconds and was given up.", at, rate_text(rate), window);
                },
            .on_chunk = &on_chunk,
            .abort_on_error_status = true,
            .verifier = &verifier},
        stop);
    if (!response)
        return std::unexpected(response.error());
    // wrong_status covers a response dropped at its first chunk; the range check covers a non-2xx
    // response with no body, which never reaches on_body.
    if (response->wrong_status || response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("Download request failed with status: {}", status_text(response->status)));
    // finish receives the whole body only after every byte has gone through the hashing thread; a
    // failed check discards the package.
    if (auto ok = verifier.finish(response->body); !ok)
        return std::unexpected(ok.error());
    return std::move(response->body);
}

}  // namespace quiverly::updater
