/*
 * Checks signatures that cover two byte ranges of a file around a hole holding the hex-encoded CMS
 * signature. verify_signatures builds one X509_STORE from the trust anchors, with the system
 * bundle cached across calls by system_trust, and parses the document's validation data once. It
 * then hands both to verify_one for each signature. verify_one decodes and parses the CMS blob and
 * checks its signature math by streaming the ranges through a custom BIO. It then settles the
 * signing time (trusted timestamp, signingTime attribute, the caller's claimed time, or now) and
 * judges the signer's chain and revocation at that time. OpenSSL's error queue is cleared after
 * each step, so a later ERR_peek_last_error reports only the current signature's failure.
 */
#include "signing/verify.hpp"
#include "signing/openssl_handles.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace quiverly::signing {

namespace {

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BioMethodPtr = std::unique_ptr<BIO_METHOD, Deleter<BIO_meth_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// Releases every certificate's reference and then the stack itself, so a CertsPtr owns one
// reference per entry.
void free_certs(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }
using CertsPtr = std::unique_ptr<STACK_OF(X509), Deleter<free_certs>>;

// The bytes of one read of the file: what a signature's ranges are hashed through.
constexpr std::uint64_t read_chunk = std::uint64_t{1} << 20;

// Starts an empty, owned stack; Parsed relies on this so its certificates can be counted without a
// null check.
CertsPtr new_certs() { return CertsPtr(sk_X509_new_null()); }

// Takes a reference of its own before pushing, so the target stack owns the entry independently of
// where it came from. If the push fails, that extra reference is given back. A null certificate is
// ignored.
void push_copy(STACK_OF(X509) * certs, X509* cert)
{
    if (cert != nullptr && X509_up_ref(cert) == 1 && sk_X509_push(certs, cert) == 0)
        X509_free(cert);
}

// Parses one DER certificate; bytes after the first certificate are not looked at here, and a
// parse failure gives a null pointer.
CertPtr cert_from_der(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    CertPtr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    return cert;
}

// ASN1_TIME_to_tm yields broken-down UTC, so timegm (not mktime) is needed to get seconds since
// the epoch without the local time zone shifting it.
std::optional<std::int64_t> unix_time(const ASN1_TIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

// Formats as YYYY-MM-DDTHH:MM:SSZ; tm_year counts from 1900 and tm_mon from 0, hence the +1900 and
// +1. An unreadable or null time gives an empty string.
std::string utc_text(const ASN1_TIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return "";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Takes only the first entry with that NID and converts it to UTF-8 whatever its ASN.1 string
// type. Missing entries or failed conversions give an empty string, which display_name treats as
// "try the next field".
std::string name_entry(const X509_NAME* name, int nid)
{
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return "";
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size < 0)
        return "";
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return text;
}

// Prints the whole name on one line into a memory BIO. Clearing ASN1_STRFLGS_ESC_MSB from the
// one-line flags leaves bytes with the high bit set unescaped, so UTF-8 names come out as text
// rather than backslash escapes.
std::string one_line(const X509_NAME* name)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "";
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : "";
}

// A name to show for a certificate: its common name, else its organisation, else all of it.
std::string display_name(const X509_NAME* name)
{
    std::string text = name_entry(name, NID_commonName);
    if (text.empty())
        text = name_entry(name, NID_organizationName);
    return text.empty() ? one_line(name) : text;
}

// Gathers everything shown about a certificate. The fingerprint is SHA-256 in lowercase hex, two
// characters per byte, so 64 characters. The DER is written by calling i2d_X509 twice: first with
// a null buffer to learn the size, then into the resized vector. i2d advances its pointer, hence
// the separate `out` variable.
SignerFacts facts_of(X509* cert)
{
    SignerFacts facts;
    const X509_NAME* subject = X509_get_subject_name(cert);
    const X509_NAME* issuer = X509_get_issuer_name(cert);
    facts.common_name = display_name(subject);
    facts.organisation = name_entry(subject, NID_organizationName);
    facts.issuer_common_name = display_name(issuer);
    facts.subject = one_line(subject);
    facts.issuer = one_line(issuer);
    facts.not_before = utc_text(X509_get0_notBefore(cert));
    facts.not_after = utc_text(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i)
            facts.fingerprint += fmt::format("{:02x}", digest[i]);
    }
    int size = i2d_X509(cert, nullptr);
    if (size > 0) {
        facts.der.resize(static_cast<std::size_t>(size));
        unsigned char* out = facts.der.data();
        i2d_X509(cert, &out);
    }
    return facts;
}

// The two ranges of a signature, read through a BIO so that libcrypto hashes the file as it
// streams past instead of the whole of it sitting in memory.
struct RangeSource {
    // Borrowed reader; it must outlive the source, and each piece is fetched through it in
    // read_chunk-sized calls.
    const ReadRange* read = nullptr;
    // The two (offset, length) ranges, read in order; a zero-length piece is simply stepped over.
    std::array<std::pair<std::uint64_t, std::uint64_t>, 2> pieces{};
    std::size_t piece = 0;
    std::uint64_t done_in_piece = 0;
    // The last chunk read; `buffer_at` marks how much of it callers have consumed, and callers
    // advance it themselves after using what next returned.
    Bytes buffer;
    std::size_t buffer_at = 0;
    // The first read failure; once set, next returns nothing more, and verify_one passes it on as
    // an error instead of reporting a mismatch.
    std::string error;

    // The next bytes, or an empty span at the end (or on an error, which is kept).
    std::span<const std::uint8_t> next()
    {
        // Loops until unread bytes are buffered, refilling from the current piece or moving to the
        // next. For a 3 MiB piece with read_chunk at 1 MiB, three reads are made, then the piece
        // index advances.
        while (buffer_at >= buffer.size()) {
            if (piece >= pieces.size() || !error.empty())
                return {};
            auto [offset, length] = pieces[piece];
            if (done_in_piece >= length) {
                ++piece;
                done_in_piece = 0;
                continue;
            }
            std::uint64_t take = std::min(read_chunk, length - done_in_piece);
            auto got = (*read)(offset + done_in_piece, take);
            if (!got) {
                error = got.error();
                return {};
            }
            buffer = std::move(*got);
            buffer_at = 0;
            done_in_piece += take;
        }
        return std::span<const std::uint8_t>(buffer).subspan(buffer_at);
    }
};

// The BIO's read_ex callback: copies at most `size` bytes of the current chunk and advances the
// source's cursor. Returning 0 with nothing read is how the end of both ranges, or a read error,
// reaches libcrypto.
int range_read(BIO* bio, char* out, std::size_t size, std::size_t* read_bytes)
{
    auto* source = static_cast<RangeSource*>(BIO_get_data(bio));
    auto available = source->next();
    if (available.empty()) {
        *read_bytes = 0;
        return 0;
    }
    std::size_t n = std::min(size, available.size());
    std::memcpy(out, available.data(), n);
    source->buffer_at += n;
    *read_bytes = n;
    return 1;
}

// Only a flush is answered with success; every other control command gets 0.
long range_ctrl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* range_method()
{
    // Built once per process (a function-local static initialised thread-safely) with a fresh BIO
    // type number from BIO_get_new_index. If creation fails the null pointer is kept, and
    // range_bio then returns null.
    static BioMethodPtr method = [] {
        BioMethodPtr made(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "signed byte ranges"));
        if (made) {
            BIO_meth_set_read_ex(made.get(), range_read);
            BIO_meth_set_ctrl(made.get(), range_ctrl);
        }
        return made;
    }();
    return method.get();
}

// The BIO only points at `source` and does not own it, so the source has to outlive the BIO. In
// verify_one the BIO lives in an inner block while the source lives in the enclosing scope.
BioPtr range_bio(RangeSource& source)
{
    const BIO_METHOD* method = range_method();
    if (method == nullptr)
        return nullptr;
    BioPtr bio(BIO_new(method));
    if (bio) {
        BIO_set_data(bio.get(), &source);
        BIO_set_init(bio.get(), 1);
    }
    return bio;
}

// A digest of the ranges, for signatures that carry one instead of covering the bytes
// directly (adbe.pkcs7.sha1, document timestamps).
std::expected<Bytes, std::string> digest_ranges(RangeSource source, const EVP_MD* md)
{
    // Takes the source by value, so each call hashes both ranges from their start; the
    // document-timestamp lambda relies on this when it hands over the caller's untouched source.
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return std::unexpected("no digest");
    for (auto piece = source.next(); !piece.empty(); piece = source.next()) {
        EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
        source.buffer_at += piece.size();
    }
    if (!source.error.empty())
        return std::unexpected(source.error);
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
    digest.resize(size);
    return digest;
}

// Value of one hexadecimal digit in either case, or -1 for any other byte, which makes
// decode_hex_string reject the string.
int hex_value(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whitespace as decode_hex_string skips it, NUL bytes included.
bool is_space(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

// Errors meaning the chain couldn't be tied to a trusted anchor; check_chain lets any of these
// outweigh an expiry.
bool is_issuer_error(int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return true;
    default:
        return false;
    }
}

bool is_time_error(int error)
{
    return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID;
}

// Every error of a chain check, not only the first: an unknown issuer outweighs an expiry.
int record_errors(int ok, X509_STORE_CTX* ctx)
{
    // The std::set is attached by check_chain as app data; returning 1 tells OpenSSL to carry on
    // past the error. Because every error is overridden this way, X509_verify_cert can report
    // success even when errors were recorded, which is why check_chain also needs the set to be
    // empty.
    auto* errors = static_cast<std::set<int>*>(X509_STORE_CTX_get_app_data(ctx));
    if (ok == 0 && errors != nullptr)
        errors->insert(X509_STORE_CTX_get_error(ctx));
    return 1;
}

struct ChainResult {
    Trust trust = Trust::Unknown;
    CertsPtr chain;
};

// Builds and judges the chain at time `at`, with `untrusted` as intermediates. Worked outcomes:
// errors {expired, unable to get issuer} give Unknown, because the issuer error wins. {expired}
// alone gives Expired. Any other error, or a failure with nothing recorded, gives Unknown. Only
// success with no recorded errors gives Trusted. If the context can't be set up, the default
// Unknown with no chain is returned.
ChainResult check_chain(X509_STORE* store, X509* cert, STACK_OF(X509) * untrusted, std::int64_t at)
{
    ChainResult result;
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, untrusted) != 1)
        return result;
    std::set<int> errors;
    X509_STORE_CTX_set_app_data(ctx.get(), &errors);
    X509_STORE_CTX_set_verify_cb(ctx.get(), record_errors);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    // A certificate the user trusts may be the signer's own, not a CA's.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    int ok = X509_verify_cert(ctx.get());
    // Whatever chain was built is kept even when verification failed; verify_one lists its names
    // and takes its second entry as the issuer for revocation checks.
    result.chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
    if (ok == 1 && errors.empty())
        result.trust = Trust::Trusted;
    else if (std::any_of(errors.begin(), errors.end(), is_issuer_error) || errors.empty())
        result.trust = Trust::Unknown;
    else if (std::any_of(errors.begin(), errors.end(), is_time_error))
        result.trust = Trust::Expired;
    else
        result.trust = Trust::Unknown;
    // Clears the errors the chain check left queued, so they can't become the message of a later
    // signature-verification failure.
    ERR_clear_error();
    return result;
}

// The system's trust store as OpenSSL's default paths give it: the certificates (and CRLs) of
// its bundle file, read once and kept, and its hashed folder, which is looked up lazily per
// issuer. Reading the bundle parses every certificate in it, which costs far more than a whole
// check; it is read again only when its path (SSL_CERT_FILE) or the file itself changes.
struct SystemTrust {
    // The bundle path and hashed-folder path the entry was built for; a different SSL_CERT_FILE or
    // folder setting invalidates it.
    std::string file;
    std::string folder;
    // Modification time in nanoseconds and size, as file_stamp gives them; -1 for both when the
    // file couldn't be stat'ed.
    std::int64_t file_changed = -1;
    std::int64_t file_size = -1;
    std::vector<CertPtr> certificates;
    std::vector<CrlPtr> crls;
};

// An environment override, such as SSL_CERT_FILE, if set; otherwise OpenSSL's compiled-in default.
std::string from_environment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? std::string(value) : std::string(fallback);
}

// Modification time (seconds scaled to nanoseconds plus the nanosecond part) and size, or (-1, -1)
// when stat fails. Either value changing makes system_trust reread the bundle.
std::pair<std::int64_t, std::int64_t> file_stamp(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {-1, -1};
    return {static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, static_cast<std::int64_t>(info.st_size)};
}

std::mutex system_trust_mutex;
std::shared_ptr<const SystemTrust> system_trust_cache;

// The environment is read and the file stat'ed before taking the lock, so the lock covers only the
// comparison and the rebuild. A missing or unreadable bundle still yields an entry, with no
// certificates, cached under the (-1, -1) stamp, so it is not retried until the file appears.
// Callers get a shared pointer to a const entry, so one they hold stays valid while another thread
// replaces the cache.
std::shared_ptr<const SystemTrust> system_trust()
{
    std::string file = from_environment(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    std::string folder = from_environment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    auto [changed, size] = file_stamp(file);
    std::lock_guard lock(system_trust_mutex);
    const auto& kept = system_trust_cache;
    if (kept && kept->file == file && kept->folder == folder && kept->file_changed == changed && kept->file_size == size)
        return kept;
    auto made = std::make_shared<SystemTrust>();
    made->file = std::move(file);
    made->folder = std::move(folder);
    made->file_changed = changed;
    made->file_size = size;
    StorePtr loaded(X509_STORE_new());
    // Loads into a throwaway store, then takes a counted reference to each certificate and CRL so
    // they outlive `loaded` when it is freed at the end of the block.
    if (loaded && X509_STORE_load_file(loaded.get(), made->file.c_str()) == 1) {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(loaded.get());
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
            if (X509* cert = X509_OBJECT_get0_X509(object); cert != nullptr && X509_up_ref(cert) == 1)
                made->certificates.emplace_back(cert);
            else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object); crl != nullptr && X509_CRL_up_ref(crl) == 1)
                made->crls.emplace_back(crl);
        }
    }
    ERR_clear_error();
    system_trust_cache = std::move(made);
    return system_trust_cache;
}

// A fresh store for each call to verify_signatures. The system anchors, when asked for, come from
// the cached entry rather than being parsed again, plus a hash-directory lookup on the system
// folder for issuers not in the bundle. User anchors are DER; any that don't parse are skipped
// silently.
StorePtr make_store(const TrustAnchors& anchors)
{
    StorePtr store(X509_STORE_new());
    if (!store)
        return store;
    if (anchors.system) {
        auto system = system_trust();
        for (const CertPtr& cert : system->certificates)
            X509_STORE_add_cert(store.get(), cert.get());
        for (const CrlPtr& crl : system->crls)
            X509_STORE_add_crl(store.get(), crl.get());
        if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()); lookup != nullptr)
            X509_LOOKUP_add_dir(lookup, system->folder.c_str(), X509_FILETYPE_PEM);
    }
    for (const Bytes& der : anchors.user) {
        if (CertPtr cert = cert_from_der(der))
            X509_STORE_add_cert(store.get(), cert.get());
    }
    ERR_clear_error();
    return store;
}

struct Parsed {
    // Starts as an empty stack rather than null, so callers count and walk it directly.
    CertsPtr certificates = new_certs();
    std::vector<CrlPtr> crls;
    std::vector<OcspBasicPtr> ocsp;
};

Parsed parse_validation(const ValidationData& data)
{
    Parsed parsed;
    std::size_t items = 0;
    // One count shared by all three lists, in the order certificates, CRLs, then OCSP responses. A
    // document with many certificates can therefore use up the allowance before its OCSP responses
    // are reached. Oversized items still count towards max_validation_items.
    auto take = [&](const Bytes& der) { return ++items <= max_validation_items && der.size() <= max_validation_item_bytes; };
    for (const Bytes& der : data.certificates) {
        if (!take(der))
            continue;
        if (CertPtr cert = cert_from_der(der))
            push_copy(parsed.certificates.get(), cert.get());
    }
    for (const Bytes& der : data.crls) {
        if (!take(der))
            continue;
        const unsigned char* cursor = der.data();
        if (CrlPtr crl{d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()))})
            parsed.crls.push_back(std::move(crl));
    }
    for (const Bytes& der : data.ocsp_responses) {
        if (!take(der))
            continue;
        const unsigned char* cursor = der.data();
        OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size())));
        // Only responses whose status is successful carry a basic response worth checking; the
        // others are dropped.
        if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
            continue;
        if (OcspBasicPtr basic{OCSP_response_get1_basic(response.get())})
            parsed.ocsp.push_back(std::move(basic));
    }
    ERR_clear_error();
    return parsed;
}

struct RevocationResult {
    Revocation state = Revocation::NotChecked;
    std::optional<std::int64_t> revoked_on;
};

// One certificate against the document's CRLs and OCSP responses, each checked as signed by
// the certificate's issuer (or, for OCSP, a responder the issuer authorised).
RevocationResult check_revocation(X509* cert, X509* issuer, const Parsed& data, STACK_OF(X509) * untrusted, std::int64_t at)
{
    // Starts at NotChecked and stays there unless some CRL or OCSP response both names this
    // certificate's issuer and verifies against the issuer.
    RevocationResult result;
    EVP_PKEY* issuer_key = X509_get0_pubkey(issuer);
    for (const CrlPtr& crl : data.crls) {
        // A CRL is used only if its issuer name equals the certificate's issuer name and its
        // signature verifies with the issuer's public key. A matching entry returns Revoked at
        // once, with the entry's revocation date. A CRL without the certificate sets Good but
        // keeps looking.
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(cert)) != 0)
            continue;
        if (issuer_key == nullptr || X509_CRL_verify(crl.get(), issuer_key) != 1)
            continue;
        X509_REVOKED* entry = nullptr;
        if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1 && entry != nullptr) {
            result.state = Revocation::Revoked;
            result.revoked_on = unix_time(X509_REVOKED_get0_revocationDate(entry));
            return result;
        }
        result.state = Revocation::Good;
    }
    // A store holding only the issuer, made a valid anchor by PARTIAL_CHAIN. OCSP_basic_verify
    // then accepts a response signed by the issuer itself, or by a responder certificate from
    // `untrusted` that the issuer signed. The time is `at` rather than now.
    StorePtr issuer_store(X509_STORE_new());
    if (issuer_store) {
        X509_STORE_add_cert(issuer_store.get(), issuer);
        X509_VERIFY_PARAM* param = X509_STORE_get0_param(issuer_store.get());
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    }
    for (const OcspBasicPtr& basic : data.ocsp) {
        // A responder may identify the certificate by a CertID hashed with either SHA-1 or
        // SHA-256, so both are tried against each response. A Revoked status returns at once, Good
        // sets the state, and any other status leaves it unchanged.
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
            OcspIdPtr id(OCSP_cert_to_id(md, cert, issuer));
            int status = 0;
            int reason = 0;
            ASN1_GENERALIZEDTIME* revoked = nullptr;
            ASN1_GENERALIZEDTIME* this_update = nullptr;
            ASN1_GENERALIZEDTIME* next_update = nullptr;
            if (!id || OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked, &this_update, &next_update) != 1)
                continue;
            if (!issuer_store || OCSP_basic_verify(basic.get(), untrusted, issuer_store.get(), 0) != 1)
                continue;
            if (status == V_OCSP_CERTSTATUS_REVOKED) {
                result.state = Revocation::Revoked;
                result.revoked_on = unix_time(revoked);
                ERR_clear_error();
                return result;
            }
            if (status == V_OCSP_CERTSTATUS_GOOD)
                result.state = Revocation::Good;
        }
    }
    ERR_clear_error();
    return result;
}

// One DER element: its tag and what it holds. Definite lengths only (as DER has them), and
// a single-byte tag; anything else ends the walk.
struct DerElement {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> contents;
    std::span<const std::uint8_t> whole;
};

// Reads one element from the front of `in` and advances `in` past it, leaving `in` untouched on
// failure. Example: bytes 30 82 01 00 give tag 0x30; the long form with two length bytes gives
// length 0x0100 = 256 and a header of 4. Up to four length bytes are accepted. The subtraction in
// the bounds check can't wrap, because `in` was already checked to hold the whole header.
std::optional<DerElement> next_element(std::span<const std::uint8_t>& in)
{
    if (in.size() < 2 || (in[0] & 0x1f) == 0x1f)
        return std::nullopt;
    std::size_t header = 2;
    std::size_t length = in[1];
    if (length & 0x80) {
        std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || in.size() < 2 + count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | in[2 + i];
        header += count;
    }
    if (length > in.size() - header)
        return std::nullopt;
    DerElement element{in[0], in.subspan(header, length), in.first(header + length)};
    in = in.subspan(header + length);
    return element;
}

// The elements of a SEQUENCE OF, each whole, at most max_validation_items of them.
std::vector<Bytes> sequence_items(std::span<const std::uint8_t> sequence)
{
    // Only an outer SEQUENCE (tag 0x30) is walked; anything else gives no items. The walk stops at
    // the first malformed element, or once max_validation_items have been taken.
    std::vector<Bytes> items;
    auto outer = next_element(sequence);
    if (!outer || outer->tag != 0x30)
        return items;
    std::span<const std::uint8_t> rest = outer->contents;
    while (items.size() < max_validation_items) {
        auto item = next_element(rest);
        if (!item)
            break;
        // Keeps tag and length with the contents, so each item can be handed to d2i as a complete
        // DER object.
        items.emplace_back(item->whole.begin(), item->whole.end());
    }
    return items;
}

// The signature's own archived revocation data: Adobe's signed attribute
// adbe-revocationInfoArchival (1.2.840.113583.1.1.8), a SEQUENCE of [0] CRLs and [1] OCSP
// responses. Signed, so it speaks for the time of signing as /DSS does for later.
ValidationData archived_revocation(CMS_SignerInfo* signer)
{
    ValidationData data;
    // Built once on first use; the 1 makes OBJ_txt2obj accept only dotted numeric form.
    static const std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>> oid(OBJ_txt2obj("1.2.840.113583.1.1.8", 1));
    if (!oid)
        return data;
    int index = CMS_signed_get_attr_by_OBJ(signer, oid.get(), -1);
    if (index < 0)
        return data;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, index), 0);
    // The attribute's first value must be a SEQUENCE; its raw encoding is then re-walked by
    // next_element rather than decoded with OpenSSL templates.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return data;
    std::span<const std::uint8_t> attribute(ASN1_STRING_get0_data(value->value.sequence),
                                            static_cast<std::size_t>(ASN1_STRING_length(value->value.sequence)));
    auto archival = next_element(attribute);
    if (!archival || archival->tag != 0x30)
        return data;
    std::span<const std::uint8_t> rest = archival->contents;
    // Explicit tags [0] (0xa0) and [1] (0xa1) wrap a SEQUENCE OF. A later part with the same tag
    // replaces an earlier one, and any other tag is skipped.
    while (auto part = next_element(rest)) {
        if (part->tag == 0xa0)
            data.crls = sequence_items(part->contents);
        else if (part->tag == 0xa1)
            data.ocsp_responses = sequence_items(part->contents);
    }
    return data;
}

// The CMS signingTime attribute, which may be either UTCTime or GeneralizedTime. Any other type,
// or no attribute at all, gives nullopt and lets verify_one fall back to the caller's claimed
// time.
std::optional<std::int64_t> signing_time_attribute(CMS_SignerInfo* signer)
{
    int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (index < 0)
        return std::nullopt;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr)
        return std::nullopt;
    if (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)
        return unix_time(reinterpret_cast<const ASN1_TIME*>(value->value.asn1_string));
    return std::nullopt;
}

struct TokenFacts {
    // The TSTInfo's genTime, as Unix seconds.
    std::int64_t time = 0;
    std::string authority;
    CertPtr signer;
    // Every certificate the token carries; verify_one adds them to the intermediates when it
    // checks the token signer's chain.
    CertsPtr certificates;
};

// A timestamp token (CMS SignedData of a TSTInfo) whose own signature holds and whose imprint
// is `expected` under the token's digest; `imprint_of` computes that digest.
template <typename ImprintOf>
std::optional<TokenFacts> read_token(CMS_ContentInfo* token, ImprintOf imprint_of)
{
    // Only a SignedData whose encapsulated content is a TSTInfo is read as a timestamp token.
    const ASN1_OBJECT* type = CMS_get0_eContentType(token);
    if (type == nullptr || OBJ_obj2nid(type) != NID_id_smime_ct_TSTInfo)
        return std::nullopt;
    BioPtr out(BIO_new(BIO_s_mem()));
    // With no store and CMS_NO_SIGNER_CERT_VERIFY, this checks only the token's signature over its
    // content, and writes that content (the TSTInfo DER) to `out`. Whether the authority is
    // trusted is decided separately by check_chain at the token's own time.
    if (!out || CMS_verify(token, nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return std::nullopt;
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(data);
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &cursor, size));
    if (!info)
        return std::nullopt;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    // The imprint names its digest algorithm, so `imprint_of` is asked for the digest under that
    // algorithm. An algorithm OpenSSL doesn't know rejects the token.
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    if (md == nullptr)
        return std::nullopt;
    auto digest = imprint_of(md);
    const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
    if (!digest || static_cast<std::size_t>(ASN1_STRING_length(message)) != digest->size() ||
        std::memcmp(ASN1_STRING_get0_data(message), digest->data(), digest->size()) != 0)
        return std::nullopt;
    auto time = unix_time(TS_TST_INFO_get_time(info.get()));
    // CMS_get0_signers returns a new stack of borrowed pointers, so only the stack is freed. The
    // first signer then gets a reference of its own before being kept.
    STACK_OF(X509)* signers = CMS_get0_signers(token);
    if (!time || signers == nullptr || sk_X509_num(signers) < 1)
        return std::nullopt;
    TokenFacts facts;
    facts.time = *time;
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);
    X509_up_ref(signer);
    facts.signer.reset(signer);
    facts.authority = display_name(X509_get_subject_name(signer));
    facts.certificates.reset(CMS_get1_certs(token));
    return facts;
}

// The timeStampToken unsigned attribute, whose value is a SEQUENCE holding a complete ContentInfo
// in DER. Anything else gives null, meaning the signature has no timestamp.
CmsPtr token_attribute(CMS_SignerInfo* signer)
{
    int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0)
        return nullptr;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(signer, index), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return nullptr;
    const unsigned char* cursor = ASN1_STRING_get0_data(value->value.sequence);
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &cursor, ASN1_STRING_length(value->value.sequence)));
}

// A verdict for a signature that couldn't be read. It is still returned as a value, so the other
// signatures of the same document are checked as usual.
SignatureVerdict unreadable(std::string problem)
{
    SignatureVerdict verdict;
    verdict.integrity = Integrity::Unreadable;
    verdict.problem = std::move(problem);
    return verdict;
}

// Errors from `read` come back as unexpected, which aborts the whole verification. Problems with
// the signature itself come back as a verdict.
std::expected<SignatureVerdict, std::string> verify_one(const ReadRange& read, std::uint64_t file_size, const SignatureToCheck& signature,
                                                        const Parsed& validation, X509_STORE* store, std::int64_t now_unix)
{
    // Worked example: r = {0, 1000, 5000, 2000} in a 7000-byte file. The hole runs from 1000 to
    // 5000, and the second range runs from 5000 to 7000, ending exactly at the file's end, so it
    // is accepted. Comparing r[2] with file_size - r[3] avoids the sum r[2] + r[3] overflowing.
    const auto& r = signature.byte_range;
    // The first range starts the file and the second follows the hole: anything else leaves
    // bytes out that the signature would then not speak for.
    if (r[0] != 0 || r[1] == 0 || r[2] < r[1] || r[3] > file_size || r[2] > file_size - r[3])
        return unreadable("byte range outside the file");
    std::uint64_t hole = r[2] - r[1];
    // The hole must hold at least the "<" and ">" that decode_hex_string requires. At most it may
    // hold two hex digits per byte of max_signature_bytes, the two delimiters, and 4096 bytes
    // more.
    if (hole < 2 || hole > 2 * max_signature_bytes + 2 + 4096)
        return unreadable("signature too large");
    auto gap = read(r[1], hole);
    if (!gap)
        return std::unexpected(gap.error());
    auto der = decode_hex_string(*gap);
    if (!der || der->empty())
        return unreadable("contents not a hexadecimal string");
    if (der->size() > max_signature_bytes)
        return unreadable("signature too large");

    const unsigned char* cursor = der->data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der->size())));
    // Decoding errors are cleared before returning, so they don't show up as a later signature's
    // failure reason.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return unreadable("not a CMS signature");
    }
    CertsPtr certificates(CMS_get1_certs(cms.get()));
    if (certificates && sk_X509_num(certificates.get()) > static_cast<int>(max_signature_certificates))
        return unreadable("too many certificates");
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    // A signature with zero signers or with several gets no verdict on integrity, only Unreadable.
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1)
        return unreadable("not exactly one signer");

    SignatureVerdict verdict;
    RangeSource source;
    source.read = &read;
    // Covers the bytes before the hole and the bytes after it: (0, r[1]) and (r[2], r[3]).
    source.pieces = {{{r[0], r[1]}, {r[2], r[3]}}};
    std::optional<TokenFacts> document_token;
    int verified = 0;
    // Three kinds of signature are told apart. A detached signature covers the range bytes
    // directly. A SignedData with a TSTInfo inside is a document timestamp. Anything else is taken
    // as adbe.pkcs7.sha1, which embeds a digest.
    if (CMS_is_detached(cms.get()) == 1) {
        BioPtr content = range_bio(source);
        if (!content)
            return unreadable("out of memory");
        // CMS_NO_SIGNER_CERT_VERIFY limits this to the signature math; trust is judged later by
        // check_chain. A read error during streaming would otherwise look like a mismatch, so it
        // is checked straight afterwards and returned as an error.
        verified = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
        if (!source.error.empty())
            return std::unexpected(source.error);
    } else if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) == NID_id_smime_ct_TSTInfo) {
        // A document timestamp: a token whose imprint is the digest of the ranges.
        std::string read_error;
        // The lambda passes the source by reference, but digest_ranges copies it, so the ranges
        // are hashed from their start. A read error is carried out through `read_error`, because
        // read_token only sees a missing digest.
        document_token = read_token(cms.get(), [&](const EVP_MD* md) -> std::optional<Bytes> {
            auto digest = digest_ranges(source, md);
            if (!digest) {
                read_error = digest.error();
                return std::nullopt;
            }
            return *digest;
        });
        if (!read_error.empty())
            return std::unexpected(read_error);
        verified = document_token ? 1 : 0;
        verdict.document_timestamp = true;
    } else {
        // adbe.pkcs7.sha1: the signed content is the SHA-1 digest of the ranges.
        BioPtr out(BIO_new(BIO_s_mem()));
        verified = out ? CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) : 0;
        if (verified == 1) {
            auto digest = digest_ranges(source, EVP_sha1());
            if (!digest)
                return std::unexpected(digest.error());
            char* data = nullptr;
            long size = BIO_get_mem_data(out.get(), &data);
            // The embedded content must equal the SHA-1 of the ranges, byte for byte and in
            // length; anything else counts as Mismatch.
            verified = size == static_cast<long>(digest->size()) && std::memcmp(data, digest->data(), digest->size()) == 0 ? 1 : 0;
        }
    }

    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
    X509* signer_cert = nullptr;
    // CMS_verify records the signer's certificate in the SignerInfo once it has matched one; the
    // fallback below covers verifications that stopped earlier.
    CMS_SignerInfo_get0_algs(info, nullptr, &signer_cert, nullptr, nullptr);
    if (signer_cert == nullptr && certificates) {
        // Not yet matched to its signer (the verification failed before it got that far).
        for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
            if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certificates.get(), i)) == 0) {
                signer_cert = sk_X509_value(certificates.get(), i);
                break;
            }
        }
    }
    // For a document timestamp the signer is the token's, taken from its first SignerInfo.
    if (document_token)
        signer_cert = document_token->signer.get();
    if (signer_cert == nullptr) {
        ERR_clear_error();
        return unreadable("the signer's certificate is missing");
    }
    if (verified != 1) {
        // The reason text of the newest queued OpenSSL error becomes the problem shown, with a
        // generic phrase when there is none.
        unsigned long code = ERR_peek_last_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        verdict.integrity = Integrity::Mismatch;
        verdict.problem = reason != nullptr ? reason : "verification failure";
    } else {
        verdict.integrity = Integrity::Valid;
    }
    ERR_clear_error();
    verdict.signer = facts_of(signer_cert);

    // The time it was signed: a timestamp that checks out and whose authority this computer
    // trusts, else what the signer's computer claimed, else now.
    verdict.claimed_time = signing_time_attribute(info);
    if (!verdict.claimed_time)
        verdict.claimed_time = signature.claimed_time;
    std::optional<TokenFacts> token = std::move(document_token);
    if (!token) {
        if (CmsPtr attribute = token_attribute(info)) {
            // A signature timestamp's imprint is the digest of this SignerInfo's signature value,
            // under the algorithm the token names.
            token = read_token(attribute.get(), [&](const EVP_MD* md) -> std::optional<Bytes> {
                const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(info);
                Bytes digest(EVP_MAX_MD_SIZE);
                unsigned int size = 0;
                if (EVP_Digest(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value)), digest.data(), &size, md, nullptr) != 1)
                    return std::nullopt;
                digest.resize(size);
                return digest;
            });
        }
        ERR_clear_error();
    }
    // The token's time counts only if its signer chains to a trusted anchor at the token's own
    // time. The token's certificates and the document's validation certificates serve as
    // intermediates. A token that fails this still leaves claimed_time in place.
    if (token) {
        CertsPtr untrusted = new_certs();
        for (int i = 0; token->certificates && i < sk_X509_num(token->certificates.get()); ++i)
            push_copy(untrusted.get(), sk_X509_value(token->certificates.get(), i));
        for (int i = 0; i < sk_X509_num(validation.certificates.get()); ++i)
            push_copy(untrusted.get(), sk_X509_value(validation.certificates.get(), i));
        if (check_chain(store, token->signer.get(), untrusted.get(), token->time).trust == Trust::Trusted) {
            verdict.timestamp_time = token->time;
            verdict.timestamp_authority = token->authority;
        }
    }
    if (verdict.timestamp_time) {
        verdict.checked_at = *verdict.timestamp_time;
        verdict.basis = TimeBasis::Timestamp;
    } else if (verdict.claimed_time) {
        verdict.checked_at = *verdict.claimed_time;
        verdict.basis = TimeBasis::Claimed;
    } else {
        verdict.checked_at = now_unix;
        verdict.basis = TimeBasis::Now;
    }

    // The signer's intermediates: the certificates carried in the CMS plus the document's
    // validation certificates. The same pool is searched for an issuer below, and passed on to
    // OCSP responder checks.
    CertsPtr untrusted = new_certs();
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i)
        push_copy(untrusted.get(), sk_X509_value(certificates.get(), i));
    for (int i = 0; i < sk_X509_num(validation.certificates.get()); ++i)
        push_copy(untrusted.get(), sk_X509_value(validation.certificates.get(), i));
    ChainResult chain = check_chain(store, signer_cert, untrusted.get(), verdict.checked_at);
    verdict.trust = chain.trust;
    int length = chain.chain ? sk_X509_num(chain.chain.get()) : 0;
    // Index 0 is the signer itself, so only the certificates above it are listed.
    for (int i = 1; i < length; ++i)
        verdict.chain.push_back(display_name(X509_get_subject_name(sk_X509_value(chain.chain.get(), i))));

    // Revocation, from the document's own data: the signer's certificate against its issuer.
    X509* issuer = nullptr;
    if (length >= 2)
        issuer = sk_X509_value(chain.chain.get(), 1);
    // Without a built chain, the issuer is any pool certificate that issued the signer's
    // certificate. X509_cmp excludes the signer itself, which would match when it is self-issued.
    // With no issuer found, revocation stays at the verdict's default.
    for (int i = 0; issuer == nullptr && i < sk_X509_num(untrusted.get()); ++i) {
        X509* candidate = sk_X509_value(untrusted.get(), i);
        if (X509_check_issued(candidate, signer_cert) == X509_V_OK && X509_cmp(candidate, signer_cert) != 0)
            issuer = candidate;
    }
    if (issuer != nullptr) {
        RevocationResult revocation = check_revocation(signer_cert, issuer, validation, untrusted.get(), verdict.checked_at);
        // What the signature archived itself counts as the document's data does.
        if (revocation.state != Revocation::Revoked) {
            Parsed archived = parse_validation(archived_revocation(info));
            RevocationResult own = check_revocation(signer_cert, issuer, archived, untrusted.get(), verdict.checked_at);
            if (own.state != Revocation::NotChecked)
                revocation = own;
        }
        // Revoked after a trusted timestamp, the signature was made while the certificate
        // held; without one, the claimed time can't be relied on, so any revocation counts.
        if (revocation.state == Revocation::Revoked && verdict.basis == TimeBasis::Timestamp && revocation.revoked_on &&
            *revocation.revoked_on > verdict.checked_at)
            revocation.state = Revocation::Good;
        verdict.revocation = revocation.state;
        if (revocation.state == Revocation::Revoked)
            verdict.revoked_on = revocation.revoked_on;
    }
    ERR_clear_error();
    return verdict;
}

}  // namespace

std::expected<std::vector<SignatureVerdict>, std::string> verify_signatures(const ReadRange& read, std::uint64_t file_size,
                                                                            std::span<const SignatureToCheck> signatures,
                                                                            const ValidationData& validation, const TrustAnchors& anchors,
                                                                            std::int64_t now_unix)
{
    // One store and one parse of the document's validation data are shared by every signature of
    // the call.
    StorePtr store = make_store(anchors);
    if (!store)
        return std::unexpected("out of memory");
    Parsed parsed = parse_validation(validation);
    std::vector<SignatureVerdict> verdicts;
    // Signatures beyond max_checked_signatures are dropped without a verdict. A read error on any
    // signature discards the verdicts already made and returns that error alone.
    for (const SignatureToCheck& signature : signatures.first(std::min(signatures.size(), max_checked_signatures))) {
        auto verdict = verify_one(read, file_size, signature, parsed, store.get(), now_unix);
        if (!verdict)
            return std::unexpected(verdict.error());
        verdicts.push_back(std::move(*verdict));
    }
    return verdicts;
}

// Reads or refreshes the cached system bundle ahead of time, so a verification soon after finds it
// loaded unless the file has changed in between.
void prepare_system_trust() { system_trust(); }

// Expects text from "<" to ">", skips whitespace and NUL bytes, and rejects any other non-hex
// byte. A final lone digit becomes a byte with that digit as its high half: "<ABC>" gives AB C0.
// "<>" gives an empty vector, which verify_one treats as unreadable.
std::optional<Bytes> decode_hex_string(std::span<const std::uint8_t> text)
{
    if (text.size() < 2 || text.front() != '<' || text.back() != '>')
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (is_space(text[i]))
            continue;
        int value = hex_value(text[i]);
        if (value < 0)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<std::uint8_t>(high * 16));
    return out;
}

// Unlike cert_from_der, this requires the DER to be exactly one certificate: the size is capped at
// max_validation_item_bytes, and the parse must consume every byte. Any decoding error is cleared
// before the check.
std::expected<SignerFacts, std::string> signer_facts(std::span<const std::uint8_t> der)
{
    if (der.size() > max_validation_item_bytes)
        return std::unexpected("That certificate is too large.");
    const unsigned char* cursor = der.data();
    CertPtr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!cert || cursor != der.data() + der.size())
        return std::unexpected("That isn't a certificate.");
    return facts_of(cert.get());
}

}  // namespace quiverly::signing
