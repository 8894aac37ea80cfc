// The key's libcrypto side is built on the RSA and EC_KEY method tables: libcrypto treats a key
#include "signing/openssl_handles.hpp"
// with methods of its own as "foreign" and sends its private operations to them, so the CMS
// code signs with a token's key exactly as with a key from a file. Those tables are the older
// interface, kept in libcrypto 3 (and what Debian's PKCS#11 engine uses).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "signing/tokens.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <system_error>

#include "signing/module_config.hpp"

namespace quiverly::signing {

namespace {

using RsaPtr = std::unique_ptr<RSA, Deleter<RSA_free>>;
using EcPtr = std::unique_ptr<EC_KEY, Deleter<EC_KEY_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// Bounds on what a driver may hand us: a token holds a few certificates and keys.
constexpr CK_ULONG max_slots = 64;
// Caps each find_objects search. The cap is checked before each batch of up to 32 handles is
// fetched, so the list stops growing once it has reached 256 or more.
constexpr std::size_t max_objects = 256;
// Upper bound for a certificate's CKA_VALUE. A larger certificate reads as empty and is left out
// of the listing.
constexpr CK_ULONG max_certificate_size = 64 * 1024;
// Default cap for attribute(); values longer than this come back empty. This covers IDs, moduli,
// EC points and mechanism lists.
constexpr CK_ULONG max_attribute_size = 4096;
// Size of the buffer handed to C_Sign, both for real signatures and for the scratch call that ends
// an abandoned operation.
constexpr CK_ULONG max_signature_size = 2048;

// A certificate's name for the page: the same in every listing while the card stays in, so a
// listing made by another tab meanwhile doesn't undo a choice.
std::string offer_id(std::string_view module, std::string_view serial, std::span<const std::uint8_t> certificate)
{
    // The module name, the token serial and the certificate DER are hashed together, with the two
    // texts ended by newlines. The same certificate on another token, or under another driver,
    // therefore gets another id.
    std::string input = fmt::format("{}\n{}\n", module, serial);
    input.append(reinterpret_cast<const char*>(certificate.data()), certificate.size());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // A failed digest yields an empty id rather than an error.
    if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    std::string id;
    // Keeps the first 16 bytes of the SHA-256 digest, giving 32 hex characters. For example, a
    // digest starting 0x0a 0xff gives an id starting "0aff".
    for (unsigned int i = 0; i < std::min(size, 16u); ++i)
        id += fmt::format("{:02x}", digest[i]);
    return id;
}

// PKCS#11 pads its fixed-width texts with blanks.
std::string padded_text(const unsigned char* text, std::size_t size)
{
    // p11_kit_space_strlen gives the length without the trailing blanks. A 32-byte label "Card"
    // followed by 28 spaces becomes "Card".
    std::size_t length = p11_kit_space_strlen(text, size);
    return std::string(reinterpret_cast<const char*>(text), length);
}

// Parses one DER certificate. On failure it returns null and clears libcrypto's error queue, so a
// later error check does not report this failure.
CertPtr parse_certificate(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    CertPtr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert)
        ERR_clear_error();
    return cert;
}

// The return values taken to mean the token or its session has gone. Callers use this to pick
// removed_message over a generic error with the p11-kit error text.
bool removed(CK_RV rv)
{
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
           rv == CKR_DEVICE_ERROR || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// A session's objects of one kind, up to the bound.
std::vector<CK_OBJECT_HANDLE> find_objects(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class)
{
    // The search template matches only on CKA_CLASS, so every object of that class that the
    // session can see is returned.
    std::vector<CK_OBJECT_HANDLE> found;
    CK_ATTRIBUTE wanted{CKA_CLASS, &object_class, sizeof object_class};
    // If the search cannot start, the result is an empty list, and no C_FindObjectsFinal is
    // needed.
    if (fn->C_FindObjectsInit(session, &wanted, 1) != CKR_OK)
        return found;
    // Handles are fetched 32 at a time until the driver returns none, returns an error, or the cap
    // is reached.
    std::array<CK_OBJECT_HANDLE, 32> batch{};
    while (found.size() < max_objects) {
        CK_ULONG count = 0;
        if (fn->C_FindObjects(session, batch.data(), batch.size(), &count) != CKR_OK || count == 0)
            break;
        // The count is clamped to the batch size, so a driver reporting more handles than the
        // buffer holds cannot make the insert read past it.
        found.insert(found.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(count, batch.size())));
    }
    // Ends the search whatever the loop saw. A session can run only one find operation at a time,
    // so later searches on it depend on this call.
    fn->C_FindObjectsFinal(session);
    return found;
}

// Uses the usual two-call pattern. The first call, with a null buffer, asks for the length; the
// second fills a buffer of that size. An unavailable, empty or oversized value comes back as an
// empty vector. For example, a 1500-byte certificate read with the 64 KiB cap returns 1500 bytes,
// while a 5000-byte CKA_ID under the default 4096 cap returns nothing.
Bytes attribute(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                CK_ULONG max_size = max_attribute_size)
{
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (fn->C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
        query.ulValueLen == 0 || query.ulValueLen > max_size)
        return {};
    Bytes value(query.ulValueLen);
    query.pValue = value.data();
    // The driver may report a shorter length on the second call. The vector is trimmed to that
    // length, and a longer one is rejected.
    if (fn->C_GetAttributeValue(session, object, &query, 1) != CKR_OK || query.ulValueLen > value.size())
        return {};
    value.resize(query.ulValueLen);
    return value;
}

// Reads a CK_BBOOL attribute. An error, or an object without the attribute, counts as false.
bool flag_attribute(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE query{type, &value, sizeof value};
    return fn->C_GetAttributeValue(session, object, &query, 1) == CKR_OK && value == CK_TRUE;
}

// Gathers what key_belongs and match_key compare against a certificate. CKA_MODULUS comes back
// empty for non-RSA keys. CKA_EC_POINT is read only from public key objects, since PKCS#11 places
// the EC point on the public key.
KeyObject key_object(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, KeyObject::Class object_class)
{
    KeyObject key;
    key.object_class = object_class;
    key.id = attribute(fn, session, object, CKA_ID);
    key.rsa_modulus = attribute(fn, session, object, CKA_MODULUS);
    if (object_class == KeyObject::Class::Public)
        key.ec_point = attribute(fn, session, object, CKA_EC_POINT);
    return key;
}

}  // namespace

// A loaded driver; finalized and unloaded when the last key that uses it has gone.
struct Module {
    // The configured module name. It is also the first input to offer_id.
    std::string name;
    // The module's function list; null until initialization succeeds.
    CK_FUNCTION_LIST* fn = nullptr;
    // The certificate store's software token is initialised by us with its own arguments;
    // p11-kit shares and counts the initialisation of the rest.
    bool is_store = false;
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    // Store modules are loaded unmanaged and initialized by direct C_Initialize, so they are
    // finalized directly too. The rest are finalized through p11-kit, matching
    // p11_kit_module_initialize. Either way the module is then released. Because Location and
    // Tokens share it by shared_ptr, this runs only when no listing entry or open key still refers
    // to it.
    ~Module()
    {
        if (fn == nullptr)
            return;
        if (is_store)
            fn->C_Finalize(nullptr);
        else
            p11_kit_module_finalize(fn);
        p11_kit_module_release(fn);
    }
};

// Where an offered certificate lives and what the listing learnt of it.
struct Location {
    // Shared ownership keeps the driver loaded for as long as any offer or open key points at this
    // location.
    std::shared_ptr<Module> module;
    // Slot ID as reported by this module's C_GetSlotList; it means nothing to another module.
    CK_SLOT_ID slot = 0;
    std::string label;
    Bytes certificate;
    // The certificate's CKA_ID, which key_belongs compares with a private key's CKA_ID when
    // finding the key.
    Bytes certificate_id;
    CertificateFacts facts;
    // Every certificate on the same token, for the chain.
    std::vector<Bytes> neighbours;
};

// Per-key state. The mutex guards all of it, because sign() is reached from libcrypto callbacks as
// well as from the owner's calls. The session is opened by Tokens::open and closed by the
// destructor.
struct TokenKey::Private {
    std::shared_ptr<Location> where;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Copied from the token's CKF_LOGIN_REQUIRED when the key is opened.
    bool login_required = false;
    bool logged_in = false;
    // Set once find_key succeeds; key is valid only while this is true.
    bool key_found = false;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // From the key's CKA_ALWAYS_AUTHENTICATE. When true, sign() logs in with CKU_CONTEXT_SPECIFIC
    // before each signature.
    bool always_authenticate = false;
    // A PIN given ahead of one signature; sign() moves it out, so it serves at most one signature.
    std::string signature_pin;
    // Message of the last failed sign(), cleared at the start of each call.
    std::string failure;
    mutable std::mutex mutex;

    CK_FUNCTION_LIST* fn() const { return where->module->fn; }

    // Finds the certificate's private key among those the session shows.
    bool find_key()
    {
        // Takes the first private key that key_belongs matches to the certificate's facts and ID.
        // On a token that hides private keys until login, this finds nothing before login()
        // succeeds.
        for (CK_OBJECT_HANDLE object : find_objects(fn(), session, CKO_PRIVATE_KEY)) {
            KeyObject candidate = key_object(fn(), session, object, KeyObject::Class::Private);
            if (key_belongs(where->facts, where->certificate_id, candidate)) {
                key = object;
                key_found = true;
                always_authenticate = flag_attribute(fn(), session, object, CKA_ALWAYS_AUTHENTICATE);
                return true;
            }
        }
        return false;
    }

    // Ends a signing operation begun but not to be finished: a call to C_Sign ends it whatever
    // it answers (here, without the signature's login, a refusal).
    void abandon_signature()
    {
        // After C_SignInit the session stays busy until C_Sign ends the operation. A full-size
        // scratch buffer and a one-byte input let a driver that does sign finish without a
        // buffer-too-small answer that would keep the operation open.
        std::array<CK_BYTE, max_signature_size> scratch{};
        CK_BYTE nothing = 0;
        CK_ULONG size = scratch.size();
        fn()->C_Sign(session, &nothing, 1, scratch.data(), &size);
    }

    // For an RSA key that allows only RSASSA-PSS (by its allowed mechanisms or, when it names
    // none, by the token's own list): the PSS mechanism it signs with; 0 for a key that signs
    // with PKCS#1 v1.5 through libcrypto's methods.
    CK_MECHANISM_TYPE pss_mechanism() const
    {
        // CKA_ALLOWED_MECHANISMS is an array of CK_MECHANISM_TYPE. Its byte length is divided by
        // the element size, and any trailing partial element is dropped.
        std::vector<CK_MECHANISM_TYPE> allowed;
        Bytes raw = attribute(fn(), session, key, CKA_ALLOWED_MECHANISMS);
        allowed.resize(raw.size() / sizeof(CK_MECHANISM_TYPE));
        if (!allowed.empty())
            std::memcpy(allowed.data(), raw.data(), allowed.size() * sizeof(CK_MECHANISM_TYPE));
        CK_ULONG count = 0;
        // Bounded: a token's list is a few dozen.
        if (allowed.empty() && fn()->C_GetMechanismList(where->slot, nullptr, &count) == CKR_OK && count > 0 && count <= 1024) {
            allowed.resize(count);
            // A failing second call, or a count grown beyond the buffer, leaves the list empty,
            // which selects the PKCS#1 v1.5 path.
            if (fn()->C_GetMechanismList(where->slot, allowed.data(), &count) != CKR_OK || count > allowed.size())
                count = 0;
            allowed.resize(count);
        }
        auto has = [&](CK_MECHANISM_TYPE mechanism) { return std::find(allowed.begin(), allowed.end(), mechanism) != allowed.end(); };
        // Any PKCS#1 v1.5 or raw RSA mechanism wins over PSS. For example, an allowed list of
        // {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS} gives CKM_RSA_PKCS_PSS, while {CKM_RSA_PKCS,
        // CKM_RSA_PKCS_PSS} gives 0.
        if (allowed.empty() || has(CKM_RSA_PKCS) || has(CKM_RSA_X_509) || has(CKM_SHA256_RSA_PKCS))
            return 0;
        if (has(CKM_RSA_PKCS_PSS))
            return CKM_RSA_PKCS_PSS;
        return has(CKM_SHA256_RSA_PKCS_PSS) ? CKM_SHA256_RSA_PKCS_PSS : 0;
    }

    // Returns 0 when the token cannot be queried, so pin_error then sees no locked or final-try
    // bits.
    CK_FLAGS token_flags() const
    {
        CK_TOKEN_INFO info{};
        return fn()->C_GetTokenInfo(where->slot, &info) == CKR_OK ? info.flags : 0;
    }

    // Maps a C_Login result to a LoginError, with checks in this order. Removal comes first. A
    // lock is next, read either from the result or from the token's CKF_USER_PIN_LOCKED. Then the
    // three wrong-PIN results, with the final-try warning appended when the token sets
    // CKF_USER_PIN_FINAL_TRY. Anything else becomes Other, naming the token and p11-kit's text for
    // the code.
    LoginError pin_error(CK_RV rv) const
    {
        if (removed(rv))
            return {LoginFailure::Removed, std::string(removed_message)};
        CK_FLAGS flags = token_flags();
        if (rv == CKR_PIN_LOCKED || (flags & CKF_USER_PIN_LOCKED) != 0)
            return {LoginFailure::Locked, std::string(locked_message)};
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) {
            if ((flags & CKF_USER_PIN_FINAL_TRY) != 0)
                return {LoginFailure::WrongPin, fmt::format("{} {}", wrong_pin_message, final_try_message)};
            return {LoginFailure::WrongPin, std::string(wrong_pin_message)};
        }
        return {LoginFailure::Other, fmt::format("{} refused the PIN ({}).", where->label, p11_kit_strerror(rv))};
    }
};

// The label is copied out of the location so messages can name the token without reaching through
// m.
TokenKey::TokenKey(std::unique_ptr<Private> state) : m(std::move(state))
{
    m_label = m->where->label;
}

TokenKey::~TokenKey()
{
    // The unused signature PIN is wiped before the state goes.
    wipe(m->signature_pin);
    // Closing the last session of the token ends its login as well.
    if (m->session != CK_INVALID_HANDLE)
        m->fn()->C_CloseSession(m->session);
}

// False when the token needs no login or this key has already logged in.
bool TokenKey::needs_login() const
{
    std::lock_guard lock(m->mutex);
    if (!m->login_required || m->logged_in)
        return false;
    // Another key opened on the same token may have logged in already.
    CK_SESSION_INFO info{};
    // A login holds for every session the application has on that token. A session already in a
    // user-functions state therefore needs no PIN.
    if (m->fn()->C_GetSessionInfo(m->session, &info) == CKR_OK && (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS))
        return false;
    return true;
}

bool TokenKey::always_authenticate() const
{
    std::lock_guard lock(m->mutex);
    return m->always_authenticate;
}

std::expected<void, LoginError> TokenKey::login(std::string& pin)
{
    // Wipes the caller's PIN on every return path. It is declared before the lock, so it runs
    // after the mutex is released.
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { wipe(s); }
    } wipe_pin{pin};
    std::lock_guard lock(m->mutex);
    if (m->login_required && !m->logged_in) {
        // On a token with a protected authentication path, a null PIN lets the reader's own keypad
        // collect it.
        CK_RV rv = m_pin_pad ? m->fn()->C_Login(m->session, CKU_USER, nullptr, 0)
                             : m->fn()->C_Login(m->session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        // CKR_USER_ALREADY_LOGGED_IN counts as success, since another session on the token may
        // have logged in.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            return std::unexpected(m->pin_error(rv));
        m->logged_in = true;
    }
    // Private keys may become visible only after login, so the key is looked for here when open()
    // could not find it.
    if (!m->key_found && !m->find_key())
        return std::unexpected(LoginError{LoginFailure::Other, fmt::format("The key of this certificate isn't on {}.", m_label)});
    return {};
}

void TokenKey::give_signature_pin(std::string& pin)
{
    std::lock_guard lock(m->mutex);
    wipe(m->signature_pin);
    // The PIN is stored as a copy, and the caller's string is wiped straight after.
    m->signature_pin = pin;
    wipe(pin);
}

std::string TokenKey::last_failure() const
{
    std::lock_guard lock(m->mutex);
    // Returned by copy under the lock; the identity's failure callback reads it after a failed
    // libcrypto operation.
    return m->failure;
}

std::expected<Bytes, std::string> TokenKey::sign(unsigned long mechanism, std::span<const std::uint8_t> input, bool pss_sha256)
{
    std::lock_guard lock(m->mutex);
    // Cleared first, so last_failure reports only this call's outcome.
    m->failure.clear();
    // Records the message for last_failure and returns it as the error, so both carry the same
    // text.
    auto fail = [this](std::string message) {
        m->failure = message;
        return std::unexpected(std::move(message));
    };
    // Tokens requiring login reach this point with the key still unknown when sign runs before
    // login; the lookup is retried.
    if (!m->key_found && !m->find_key())
        return fail(fmt::format("The key of this certificate isn't on {}.", m_label));
    // PSS parameters: SHA-256, MGF1 with SHA-256, and a 32-byte salt, equal to the digest length.
    // They are passed only when pss_sha256 is set; the other mechanisms take no parameter.
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM how{mechanism, pss_sha256 ? &pss : nullptr, pss_sha256 ? sizeof pss : 0};
    CK_FUNCTION_LIST* fn = m->fn();
    CK_RV rv = fn->C_SignInit(m->session, &how, m->key);
    if (rv != CKR_OK)
        return fail(removed(rv) ? std::string(removed_message) : fmt::format("{} couldn't sign ({}).", m_label, p11_kit_strerror(rv)));
    // Runs after C_SignInit, because a context-specific login applies to the operation already
    // begun.
    if (m->always_authenticate) {
        // The key wants the PIN once more, for this signature alone.
        std::string pin = std::move(m->signature_pin);
        m->signature_pin.clear();
        // Wipes the local copy on every exit from this block.
        struct WipeOnExit {
            std::string& s;
            ~WipeOnExit() { wipe(s); }
        } wipe_pin{pin};
        // Without a PIN and without a keypad, the started operation must still be ended, or the
        // session stays busy.
        if (!m_pin_pad && pin.empty()) {
            m->abandon_signature();
            return fail(fmt::format("{} asks for the PIN at each signature, and none was given.", m_label));
        }
        // CKU_CONTEXT_SPECIFIC authorizes just this operation; a null PIN again means the reader's
        // keypad.
        rv = m_pin_pad ? fn->C_Login(m->session, CKU_CONTEXT_SPECIFIC, nullptr, 0)
                       : fn->C_Login(m->session, CKU_CONTEXT_SPECIFIC, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size());
        if (rv != CKR_OK) {
            m->abandon_signature();
            return fail(m->pin_error(rv).message);
        }
    }
    // A copy, because C_Sign takes a non-const pointer to its input.
    std::vector<CK_BYTE> data(input.begin(), input.end());
    // C_Sign reads this as the buffer's room and writes back the signature's length.
    CK_ULONG size = max_signature_size;
    Bytes signature(size);
    rv = fn->C_Sign(m->session, data.data(), data.size(), signature.data(), &size);
    // A reported length larger than the buffer is rejected rather than trusted.
    if (rv != CKR_OK || size > signature.size())
        return fail(removed(rv) ? std::string(removed_message) : fmt::format("{} couldn't sign ({}).", m_label, p11_kit_strerror(rv)));
    signature.resize(size);
    return signature;
}

namespace {

// The key's libcrypto methods find the token key through the key's extra data; the identity
// that holds the key holds the token key too.
int rsa_index()
{
    // The slot in each RSA object's extra data that holds its TokenKey. The function-local static
    // is created once, and C++ makes its initialization thread-safe.
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int ec_index()
{
    // The matching ex-data slot for EC keys.
    static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Replaces libcrypto's RSA private operation for keys built by token_backed_key. The TokenKey is
// read from extra data, and the padding mode chooses the PKCS#11 mechanism; any other padding
// fails with -1. It returns RSA_size bytes as libcrypto expects.
int rsa_private_encrypt(int size, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    auto* key = static_cast<TokenKey*>(RSA_get_ex_data(rsa, rsa_index()));
    // PKCS#1 v1.5 signatures come as the DigestInfo to pad; PSS ones already padded by
    // libcrypto, for the raw operation.
    CK_MECHANISM_TYPE mechanism = padding == RSA_PKCS1_PADDING ? CKM_RSA_PKCS : padding == RSA_NO_PADDING ? CKM_RSA_X_509 : 0;
    if (key == nullptr || mechanism == 0 || size < 0)
        return -1;
    auto signature = key->sign(mechanism, {from, static_cast<std::size_t>(size)});
    // The result must fit the modulus width. For example, a 2048-bit key has room 256; a 255-byte
    // answer from the token gets one leading zero byte.
    int room = RSA_size(rsa);
    if (!signature || signature->size() > static_cast<std::size_t>(room))
        return -1;
    // The raw operation may drop leading zero bytes; the signature has the modulus's width.
    std::size_t pad = static_cast<std::size_t>(room) - signature->size();
    std::memset(to, 0, pad);
    std::memcpy(to + pad, signature->data(), signature->size());
    return room;
}

// Built once per process. The method is a copy of the default PKCS#1 method, so public operations
// and verification stay in software and only the private-key encrypt goes to the token. It is null
// if the copy fails.
const RSA_METHOD* token_rsa_method()
{
    static RSA_METHOD* method = [] {
        RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (made != nullptr) {
            RSA_meth_set1_name(made, "token key");
            RSA_meth_set_priv_enc(made, rsa_private_encrypt);
        }
        return made;
    }();
    return method;
}

// Signs a digest on the token. The kinv and r inputs are ignored, because the token draws its own
// nonce.
ECDSA_SIG* ec_sign_digest(const unsigned char* digest, int size, const BIGNUM*, const BIGNUM*, EC_KEY* ec)
{
    auto* key = static_cast<TokenKey*>(EC_KEY_get_ex_data(ec, ec_index()));
    if (key == nullptr || size < 0)
        return nullptr;
    auto raw = key->sign(CKM_ECDSA, {digest, static_cast<std::size_t>(size)});
    // The token answers r and s side by side, each as wide as the curve's order.
    if (!raw || raw->empty() || raw->size() % 2 != 0)
        return nullptr;
    // Splits the answer in half. For example, a P-256 token returns 64 bytes: r is the first 32
    // and s the last 32.
    std::size_t half = raw->size() / 2;
    BnPtr r(BN_bin2bn(raw->data(), static_cast<int>(half), nullptr));
    BnPtr s(BN_bin2bn(raw->data() + half, static_cast<int>(half), nullptr));
    SigPtr signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are released from
    // their holders only after that.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1)
        return nullptr;
    (void)r.release();
    (void)s.release();
    return signature.release();
}

// The libcrypto sign entry point. It DER-encodes the signature from ec_sign_digest into out and
// returns 1 on success, 0 on failure, with the encoded length in out_size.
int ec_sign(int, const unsigned char* digest, int size, unsigned char* out, unsigned int* out_size, const BIGNUM* kinv,
            const BIGNUM* r, EC_KEY* ec)
{
    SigPtr signature(ec_sign_digest(digest, size, kinv, r, ec));
    if (!signature)
        return 0;
    // i2d_ECDSA_SIG advances its pointer argument, which here is only this function's copy of out.
    int written = i2d_ECDSA_SIG(signature.get(), &out);
    if (written <= 0)
        return 0;
    *out_size = static_cast<unsigned int>(written);
    return 1;
}

// Built once. It starts from the default EC method, keeps its sign_setup, and sends sign and
// sign_sig to the token functions above.
const EC_KEY_METHOD* token_ec_method()
{
    static EC_KEY_METHOD* method = [] {
        EC_KEY_METHOD* made = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (made != nullptr) {
            int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
            EC_KEY_METHOD_get_sign(made, nullptr, &setup, nullptr);
            EC_KEY_METHOD_set_sign(made, ec_sign, setup, ec_sign_digest);
        }
        return made;
    }();
    return method;
}

// A libcrypto key with the certificate's public half whose private operations go to `key`.
KeyPtr token_backed_key(X509* cert, TokenKey* key)
{
    // X509_get0_pubkey lends the certificate's key without transferring ownership. The public half
    // is duplicated so that setting a method changes only the new key.
    EVP_PKEY* public_key = X509_get0_pubkey(cert);
    if (public_key == nullptr)
        return nullptr;
    KeyPtr made(EVP_PKEY_new());
    if (!made)
        return nullptr;
    // An RSA-PSS certificate's key stays an RSA-PSS key, so that it matches its certificate.
    if (int type = EVP_PKEY_get_base_id(public_key); type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        const RSA* source = EVP_PKEY_get0_RSA(public_key);
        // The method and the TokenKey pointer are set on the copy; the extra data does not own the
        // TokenKey.
        RsaPtr rsa(source != nullptr ? RSAPublicKey_dup(source) : nullptr);
        // EVP_PKEY_assign takes the RSA object only on success, which is why it is released from
        // rsa afterwards. The key type is kept, so an RSA-PSS key stays RSA-PSS.
        if (!rsa || token_rsa_method() == nullptr || RSA_set_method(rsa.get(), token_rsa_method()) != 1 ||
            RSA_set_ex_data(rsa.get(), rsa_index(), key) != 1 || EVP_PKEY_assign(made.get(), type, rsa.get()) != 1)
            return nullptr;
        (void)rsa.release();
        return made;
    }
    // Other key types return null, and identity reports them as unable to sign.
    if (EVP_PKEY_get_base_id(public_key) == EVP_PKEY_EC) {
        const EC_KEY* source = EVP_PKEY_get0_EC_KEY(public_key);
        EcPtr ec(source != nullptr ? EC_KEY_dup(source) : nullptr);
        if (!ec || token_ec_method() == nullptr || EC_KEY_set_method(ec.get(), token_ec_method()) != 1 ||
            EC_KEY_set_ex_data(ec.get(), ec_index(), key) != 1 || EVP_PKEY_assign_EC_KEY(made.get(), ec.get()) != 1)
            return nullptr;
        (void)ec.release();
        return made;
    }
    return nullptr;
}

// The signer's chain, up to its root where the certificates at hand reach it: issuers from the
// same token first, then the system's trusted certificates. Bounded in depth.
std::vector<Bytes> chain_of(X509* signer, const std::vector<Bytes>& neighbours)
{
    // Neighbour certificates that fail to parse are skipped.
    std::vector<CertPtr> pool;
    for (const Bytes& der : neighbours)
        if (CertPtr cert = parse_certificate(der))
            pool.push_back(std::move(cert));
    StorePtr store(X509_STORE_new());
    // The store holds libcrypto's default trust locations, consulted only when no neighbour issued
    // the current certificate.
    if (store)
        X509_STORE_set_default_paths(store.get());
    std::vector<Bytes> chain;
    std::vector<CertPtr> held;
    X509* current = signer;
    // Walks at most 8 issuers, stopping at a self-issued certificate, where no issuer is left, or
    // at an encoding failure. The signer itself is not added; identity() puts it first.
    for (int depth = 0; depth < 8; ++depth) {
        if (X509_check_issued(current, current) == X509_V_OK)
            break;
        X509* issuer = nullptr;
        for (const CertPtr& candidate : pool)
            if (candidate.get() != current && X509_cmp(candidate.get(), current) != 0 && X509_check_issued(candidate.get(), current) == X509_V_OK) {
                issuer = candidate.get();
                break;
            }
        if (issuer == nullptr && store) {
            StoreCtxPtr context(X509_STORE_CTX_new());
            X509* found = nullptr;
            if (context && X509_STORE_CTX_init(context.get(), store.get(), current, nullptr) == 1 &&
                X509_STORE_CTX_get1_issuer(&found, context.get(), current) == 1 && found != nullptr) {
                // get1 hands back a counted reference; held keeps it alive because current may
                // point at it on the next round.
                held.emplace_back(found);
                issuer = found;
            }
        }
        if (issuer == nullptr)
            break;
        int size = i2d_X509(issuer, nullptr);
        if (size <= 0)
            break;
        Bytes der(static_cast<std::size_t>(size));
        unsigned char* out = der.data();
        i2d_X509(issuer, &out);
        // An issuer already in the chain stops the walk, so a loop of cross-issued certificates
        // cannot repeat.
        if (std::ranges::find(chain, der) != chain.end())
            break;
        chain.push_back(std::move(der));
        current = issuer;
    }
    // Failed lookups leave entries in libcrypto's error queue; they are dropped here.
    ERR_clear_error();
    return chain;
}

std::optional<std::string> softokn_path(const std::string& given)
{
    // A configured path wins, even when nothing exists there.
    if (!given.empty())
        return given;
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libsoftokn3.so", "/usr/lib/aarch64-linux-gnu/libsoftokn3.so",
                                  "/usr/lib64/libsoftokn3.so", "/usr/lib/libsoftokn3.so"}) {
        std::error_code error;
        // Returns the first fixed candidate that exists; an error from exists counts as absent.
        if (std::filesystem::exists(candidate, error))
            return std::string(candidate);
    }
    return std::nullopt;
}

}  // namespace

// Builds a signing identity. The certificate must parse and have no unusable reason at now_unix.
// Its private operations are routed to this TokenKey, and its chain comes from the token and the
// system store. For RSA keys limited to PSS, a sign_pss function lets the token pad. The returned
// identity holds a shared reference to this key, which keeps the pointer stored in the libcrypto
// key valid.
std::expected<Identity, std::string> TokenKey::identity(std::int64_t now_unix)
{
    const Location& where = *m->where;
    CertPtr cert = parse_certificate(where.certificate);
    if (!cert)
        return std::unexpected(std::string("The certificate on the card can't be read."));
    auto facts = certificate_facts(where.certificate, now_unix);
    if (facts && !unusable_reason(*facts).empty())
        return std::unexpected(fmt::format("The certificate can't sign: {}", unusable_reason(*facts)));
    // m_self is set by Tokens::open; a key not made there has no self and is refused below.
    auto self = m_self.lock();
    KeyPtr key = token_backed_key(cert.get(), this);
    if (!key || !self) {
        ERR_clear_error();
        return std::unexpected(std::string("This kind of key can't sign here (RSA and EC keys can)."));
    }
    // The signer comes first, then its issuers in order toward the root.
    std::vector<Bytes> certificates{where.certificate};
    for (Bytes& der : chain_of(cert.get(), where.neighbours))
        certificates.push_back(std::move(der));
    IdentityInfo info{where.facts.common_name, where.facts.not_before, where.facts.not_after};
    // key.release hands the libcrypto key to ForeignKey. The failure callback holds only a weak
    // reference, and it returns an empty message once the key is gone.
    Identity::ForeignKey foreign{key.release(), self, [weak = std::weak_ptr<TokenKey>(self)] {
                                     auto key = weak.lock();
                                     return key ? key->last_failure() : std::string();
                                 }};
    CK_MECHANISM_TYPE pss = 0;
    if (int type = EVP_PKEY_get_base_id(X509_get0_pubkey(cert.get())); type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        // PSS is decided under the key's lock. Before login the key may not be found yet, which
        // leaves pss at 0 unless the certificate forces it.
        std::lock_guard lock(m->mutex);
        if (m->key_found || m->find_key())
            pss = m->pss_mechanism();
        // A key whose certificate allows it only PSS signs with PSS whatever else the token offers.
        if (pss == 0 && type == EVP_PKEY_RSA_PSS)
            pss = CKM_RSA_PKCS_PSS;
    }
    if (pss != 0) {
        // The token pads itself: the digest of the signed attributes, or the attributes for a
        // mechanism that hashes them on the token.
        foreign.sign_pss = [weak = std::weak_ptr<TokenKey>(self), pss](std::span<const std::uint8_t> data) -> std::expected<Bytes, std::string> {
            auto key = weak.lock();
            if (!key)
                return std::unexpected(std::string("The card's key is no longer open."));
            // CKM_SHA256_RSA_PKCS_PSS hashes on the token, so it gets the signed attributes as
            // they are.
            if (pss == CKM_SHA256_RSA_PKCS_PSS)
                return key->sign(pss, data, true);
            // For plain CKM_RSA_PKCS_PSS the 32-byte SHA-256 digest is computed here and sent with
            // the same SHA-256 parameters.
            std::array<std::uint8_t, 32> digest{};
            unsigned int size = 0;
            if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size())
                return std::unexpected(std::string("The signed attributes couldn't be digested."));
            return key->sign(pss, digest, true);
        };
    }
    return Identity::adopt(std::move(foreign), certificates, std::move(info));
}

Tokens::Tokens(Options options) : m_options(std::move(options)) {}
Tokens::~Tokens() = default;

// m_loaded is set first, so a load that fails part-way is not repeated on the next listing.
// p11_kit_be_quiet stops p11-kit from printing its own messages.
void Tokens::load()
{
    m_loaded = true;
    p11_kit_be_quiet();
    auto folders = m_options.module_folders.empty() ? module_config_folders() : m_options.module_folders;
    // Each configured driver is loaded and initialized through p11-kit. A failure is recorded for
    // the listing, and that driver is skipped.
    for (const ModuleEntry& entry : configured_modules(folders, m_options.program)) {
        CK_FUNCTION_LIST* fn = p11_kit_module_load(entry.path.c_str(), 0);
        if (fn == nullptr) {
            m_failures.push_back(fmt::format("The card driver {} couldn't be loaded.", entry.name));
            continue;
        }
        auto module = std::make_shared<Module>();
        module->name = entry.name;
        CK_RV rv = p11_kit_module_initialize(fn);
        if (rv != CKR_OK) {
            // A driver that loads but won't initialize is released straight away; it never reaches
            // m_modules.
            p11_kit_module_release(fn);
            m_failures.push_back(fmt::format("The card driver {} couldn't be loaded.", entry.name));
            continue;
        }
        module->fn = fn;
        m_modules.push_back(std::move(module));
    }

    // The configured database folder wins; otherwise it is $HOME/.pki/nssdb, or nothing when HOME
    // is unset.
    std::filesystem::path nss = m_options.nss_database.value_or([] {
        const char* home = std::getenv("HOME");
        return home != nullptr ? std::filesystem::path(home) / ".pki" / "nssdb" : std::filesystem::path();
    }());
    std::error_code error;
    // The store is opened only where an SQL database (cert9.db) exists. A path containing a single
    // quote is skipped, because the configdir value sits between single quotes in the parameters
    // below.
    if (nss.empty() || !std::filesystem::exists(nss / "cert9.db", error) || nss.string().find('\'') != std::string::npos)
        return;
    auto path = softokn_path(m_options.softokn);
    // Loaded unmanaged, so the NSS parameters can go straight to C_Initialize.
    CK_FUNCTION_LIST* fn = path ? p11_kit_module_load(path->c_str(), P11_KIT_MODULE_UNMANAGED) : nullptr;
    if (fn == nullptr) {
        m_failures.emplace_back("The certificate store's driver (NSS) couldn't be loaded.");
        return;
    }
    auto module = std::make_shared<Module>();
    module->name = "nss";
    module->is_store = true;
    // Read-only: nothing here ever changes the user's database.
    std::string parameters = fmt::format("configdir='sql:{}' certPrefix='' keyPrefix='' secmod='secmod.db' flags='readOnly'", nss.string());
    CK_C_INITIALIZE_ARGS arguments{};
    // CKF_OS_LOCKING_OK lets the module use the operating system's locks for calls from several
    // threads.
    arguments.flags = CKF_OS_LOCKING_OK;
    // NSS reads its parameter string from pReserved. The string lives until the end of load, past
    // the C_Initialize call.
    arguments.pReserved = parameters.data();
    if (fn->C_Initialize(&arguments) != CKR_OK) {
        p11_kit_module_release(fn);
        m_failures.emplace_back("The certificate store couldn't be opened.");
        return;
    }
    module->fn = fn;
    m_modules.push_back(std::move(module));
}

// Rebuilds the offer list under m_mutex, loading drivers on first use. For every initialized token
// present, it reads keys and certificates, offers each certificate that may sign and has a
// matching key, and records where it lives for open(). Readers with no card are listed by name.
TokenListing Tokens::list(std::int64_t now_unix)
{
    std::lock_guard lock(m_mutex);
    if (!m_loaded)
        load();
    TokenListing listing;
    listing.failures = m_failures;
    // Offers from earlier listings are dropped, so open() accepts only ids from this listing;
    // equal ids reappear while the card stays in.
    m_offered.clear();
    for (const auto& module : m_modules) {
        CK_FUNCTION_LIST* fn = module->fn;
        CK_ULONG count = 0;
        // tokenPresent is false here, so empty readers are listed too and can be reported.
        if (fn->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK)
            continue;
        // At most 64 slots are read; a larger count is cut to the buffer size.
        std::vector<CK_SLOT_ID> slots(std::min(count, max_slots));
        count = slots.size();
        if (count == 0 || fn->C_GetSlotList(CK_FALSE, slots.data(), &count) != CKR_OK)
            continue;
        slots.resize(std::min<CK_ULONG>(count, slots.size()));
        for (CK_SLOT_ID slot : slots) {
            CK_SLOT_INFO slot_info{};
            if (fn->C_GetSlotInfo(slot, &slot_info) != CKR_OK)
                continue;
            if ((slot_info.flags & CKF_TOKEN_PRESENT) == 0) {
                // Only removable hardware slots count as empty readers; software slots without a
                // token are not shown.
                if ((slot_info.flags & CKF_REMOVABLE_DEVICE) != 0 && (slot_info.flags & CKF_HW_SLOT) != 0)
                    listing.empty_readers.push_back(padded_text(slot_info.slotDescription, sizeof slot_info.slotDescription));
                continue;
            }
            CK_TOKEN_INFO token{};
            // Uninitialized tokens, and tokens that can't be queried, are skipped.
            if (fn->C_GetTokenInfo(slot, &token) != CKR_OK || (token.flags & CKF_TOKEN_INITIALIZED) == 0)
                continue;
            // The certificate store is shown under a fixed label instead of its token label.
            std::string label = module->is_store ? std::string(certificate_store_label) : padded_text(token.label, sizeof token.label);
            CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
            if (fn->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
                continue;
            // Closes the listing session on each path out of this slot's iteration.
            struct CloseOnExit {
                CK_FUNCTION_LIST* fn;
                CK_SESSION_HANDLE session;
                ~CloseOnExit() { fn->C_CloseSession(session); }
            } close{fn, session};
            // Private keys visible without login, then public keys, all go to match_key.
            std::vector<KeyObject> keys;
            for (CK_OBJECT_HANDLE object : find_objects(fn, session, CKO_PRIVATE_KEY))
                keys.push_back(key_object(fn, session, object, KeyObject::Class::Private));
            for (CK_OBJECT_HANDLE object : find_objects(fn, session, CKO_PUBLIC_KEY))
                keys.push_back(key_object(fn, session, object, KeyObject::Class::Public));
            struct Found {
                Bytes der;
                Bytes id;
            };
            std::vector<Found> certificates;
            // Certificates without a readable value are dropped; their CKA_ID may be empty.
            for (CK_OBJECT_HANDLE object : find_objects(fn, session, CKO_CERTIFICATE)) {
                Bytes der = attribute(fn, session, object, CKA_VALUE, max_certificate_size);
                if (!der.empty())
                    certificates.push_back({std::move(der), attribute(fn, session, object, CKA_ID)});
            }
            // A token that requires a login shows its private keys only after one.
            bool hidden = (token.flags & CKF_LOGIN_REQUIRED) != 0;
            // Every certificate from this token, kept for building the chain later.
            std::vector<Bytes> neighbours;
            for (const Found& found : certificates)
                neighbours.push_back(found.der);
            for (const Found& found : certificates) {
                auto facts = certificate_facts(found.der, now_unix);
                // A certificate is offered only when its facts parse, it may sign, and match_key
                // finds something other than None. hidden lets match_key allow for private keys
                // not yet shown.
                if (!facts || !facts->may_sign || match_key(*facts, found.id, keys, hidden) == KeyMatch::None)
                    continue;
                // Each offer gets its own Location, but all offers share the module and the
                // neighbours copy.
                auto location = std::make_shared<Location>(Location{module, slot, label, found.der, found.id, *facts, neighbours});
                std::string serial = padded_text(token.serialNumber, sizeof token.serialNumber);
                TokenCertificate offer{offer_id(module->name, serial, found.der), *facts, label, unusable_reason(*facts)};
                m_offered.emplace_back(offer.id, std::move(location));
                listing.certificates.push_back(std::move(offer));
            }
        }
    }
    // Certificates without an unusable reason come first, then entries are ordered by common name.
    // The stable sort keeps discovery order among equal names.
    std::ranges::stable_sort(listing.certificates, [](const TokenCertificate& a, const TokenCertificate& b) {
        if (a.reason.empty() != b.reason.empty())
            return a.reason.empty();
        return a.facts.common_name < b.facts.common_name;
    });
    return listing;
}

std::expected<std::shared_ptr<TokenKey>, std::string> Tokens::open(std::string_view id)
{
    std::shared_ptr<Location> where;
    {
        std::lock_guard lock(m_mutex);
        // The whole list is scanned, so with duplicate ids the last one wins. The lock is released
        // before any driver call below.
        for (const auto& [offered, location] : m_offered)
            if (offered == id)
                where = location;
    }
    if (!where)
        return std::unexpected(std::string("That certificate is no longer offered; look again."));
    CK_FUNCTION_LIST* fn = where->module->fn;
    CK_TOKEN_INFO token{};
    // Checks that the token is still present; a removal result produces the message asking to
    // insert it and look again.
    CK_RV rv = fn->C_GetTokenInfo(where->slot, &token);
    if (rv != CKR_OK)
        return std::unexpected(removed(rv) ? fmt::format("{} is no longer there: insert it and look again.", where->label)
                                           : fmt::format("{} can't be read ({}).", where->label, p11_kit_strerror(rv)));
    auto state = std::make_unique<TokenKey::Private>();
    state->where = where;
    state->login_required = (token.flags & CKF_LOGIN_REQUIRED) != 0;
    // Each key gets its own session, closed by ~TokenKey.
    rv = fn->C_OpenSession(where->slot, CKF_SERIAL_SESSION, nullptr, nullptr, &state->session);
    if (rv != CKR_OK)
        return std::unexpected(fmt::format("{} can't be opened ({}).", where->label, p11_kit_strerror(rv)));
    auto key = std::make_shared<TokenKey>(std::move(state));
    // open() is the only place that sets m_self, which identity() needs.
    key->m_self = key;
    // With a protected authentication path, login and context-specific login pass a null PIN.
    key->m_pin_pad = (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    // Without a login to wait for, the key can be found now.
    if (!key->m->login_required) {
        std::lock_guard lock(key->m->mutex);
        // No login is coming, so a missing key is reported now rather than at signing.
        if (!key->m->find_key())
            return std::unexpected(fmt::format("The key of this certificate isn't on {}.", where->label));
    }
    return key;
}

}  // namespace quiverly::signing
