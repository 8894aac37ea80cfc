/*
 * Parses minisign key and signature text into fixed-size records and checks them with libsodium's
 * Ed25519 verification. A signature tagged "Ed" covers the raw bytes, while one tagged "ED" covers
 * their BLAKE2b-512 digest. verify computes that digest with Blake2b512; a caller can instead hash
 * piece by piece and pass the result to verify_digest. Each check compares key identifiers,
 * verifies the signature over the message, then verifies the global signature over the signature
 * followed by the trusted comment. Blake2b512 uses libcrypto when it offers the algorithm and
 * otherwise libsodium's state, kept inside the object.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "updater/base64.hpp"

namespace quiverly::updater {

namespace {

// Lines split at "\n", each without a trailing "\r".
class Lines {
public:
    explicit Lines(std::string_view text) : m_rest(text) {}
    // Yields the text up to the next newline. Text after the last newline counts only if it is
    // non-empty, so "a\nb\n" yields "a" and "b", while "a\n\nb" yields "a", an empty line and "b".
    bool next(std::string_view& line)
    {
        if (m_done)
            return false;
        std::size_t nl = m_rest.find('\n');
        line = m_rest.substr(0, nl);
        if (nl == std::string_view::npos) {
            m_done = true;
            if (line.empty())
                return false;
        } else {
            m_rest.remove_prefix(nl + 1);
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return true;
    }

private:
    std::string_view m_rest;
    bool m_done = false;
};

std::string_view trim(std::string_view s)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The Base64 text must decode to exactly `size` bytes; a wrong length gets the same encoding error
// as bad Base64.
std::expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line, std::size_t size)
{
    auto bytes = base64_decode(trim(line));
    if (!bytes || bytes->size() != size)
        return std::unexpected(std::string(invalid_encoding));
    return std::move(*bytes);
}

bool sodium_ready()
{
    // sodium_init runs once, on first use, and its result is kept for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text)
{
    Lines lines(file_text);
    std::string_view comment;
    std::string_view key_line;
    if (!lines.next(comment) || !lines.next(key_line))
        return std::unexpected(std::string(invalid_encoding));
    // The key line decodes to 42 bytes: a two-byte algorithm tag, an 8-byte key identifier at
    // offset 2 and a 32-byte key at offset 10.
    auto bin = decode_line(key_line, 42);
    if (!bin)
        return std::unexpected(bin.error());
    if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D'))
        return std::unexpected(std::string(unsupported_algorithm));
    PublicKey key;
    std::copy_n(bin->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bin->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text)
{
    Lines lines(file_text);
    std::string_view untrusted;
    std::string_view sig_line;
    std::string_view trusted;
    std::string_view global_line;
    if (!lines.next(untrusted) || !lines.next(sig_line) || !lines.next(trusted) || !lines.next(global_line))
        return std::unexpected(std::string(invalid_encoding));
    // The signature line decodes to 74 bytes: the algorithm tag, the 8-byte key identifier at
    // offset 2 and the 64-byte signature at offset 10. The global signature line must give exactly
    // 64 bytes.
    auto bin = decode_line(sig_line, 74);
    if (!bin)
        return std::unexpected(bin.error());
    if (!trusted.starts_with(trusted_prefix))
        return std::unexpected(std::string(invalid_encoding));
    auto global = decode_line(global_line, 64);
    if (!global)
        return std::unexpected(global.error());

    Signature sig;
    if ((*bin)[0] == 'E' && (*bin)[1] == 'd')
        sig.prehashed = false;
    else if ((*bin)[0] == 'E' && (*bin)[1] == 'D')
        sig.prehashed = true;
    else
        return std::unexpected(std::string(unexpected_algorithm));
    std::copy_n(bin->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(bin->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(trusted.substr(trusted_prefix.size()));
    std::ranges::copy(*global, sig.global_signature.begin());
    return sig;
}

Blake2b512::Blake2b512()
{
    // libsodium's hashing state is built inside m_state, so the buffer must be at least that
    // large.
    static_assert(sizeof(crypto_generichash_state) <= sizeof(m_state));
    sodium_ready();
    // Fetched once and shared by all instances. When libcrypto lacks BLAKE2B-512 it stays null,
    // and every instance falls back to libsodium.
    static EVP_MD* const blake2b = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
    if (blake2b != nullptr) {
        m_context.reset(EVP_MD_CTX_new());
        if (m_context && EVP_DigestInit_ex2(m_context.get(), blake2b, nullptr) != 1)
            m_context.reset();
    }
    // Clears any errors that a failed fetch or init left on this thread's OpenSSL error queue.
    ERR_clear_error();
    if (!m_context)
        crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state.data()), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2b512::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

void Blake2b512::update(std::span<const std::uint8_t> bytes)
{
    if (m_context)
        EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size());
    else
        crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state.data()), bytes.data(), bytes.size());
}

Digest Blake2b512::finish()
{
    Digest digest{};
    if (m_context) {
        unsigned int size = 0;
        // A failed finish or an unexpected length yields an all-zero digest instead of reporting
        // an error.
        if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &size) != 1 || size != digest.size())
            digest.fill(0);  // matches no signature
        ERR_clear_error();
        return digest;
    }
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state.data()), digest.data(), digest.size());
    return digest;
}

namespace {

std::expected<void, std::string> check(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message)
{
    if (!sodium_ready())
        return std::unexpected(std::string(unsupported_algorithm));
    if (key.key_id != signature.key_id)
        return std::unexpected(std::string(unexpected_key_id));
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return std::unexpected(std::string(verification_failed));
    // The global message is the 64 signature bytes followed by the trusted comment's bytes, so
    // changing the comment breaks the global signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(), key.key.data()) != 0)
        return std::unexpected(std::string(verification_failed));
    return {};
}

}  // namespace

std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest)
{
    return check(key, signature, digest);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes)
{
    // A mismatched key is rejected here, before a prehashed package is hashed in full.
    if (key.key_id != signature.key_id)
        return std::unexpected(std::string(unexpected_key_id));
    if (!signature.prehashed)
        return check(key, signature, bytes);
    Blake2b512 hash;
    hash.update(bytes);
    return verify_digest(key, signature, hash.finish());
}

}  // namespace quiverly::updater
