/*
 * Parses a command body holding one flat JSON object straight from its bytes into SecretArgs
 * entries, decoding each value into wiping memory. A private Reader walks the span with one
 * forward-only cursor. parse drives it through braces, names, colons, values and commas, and
 * refuses at the first mismatch, nested value, repeated name or trailing text. find and text then
 * scan the entries by name: find gives the raw value, and text gives only a string value, copied
 * into an ordinary std::string.
 */
#include "shell/secret_args.hpp"

#include <fmt/format.h>

namespace quiverly::shell {

namespace {

// Reads one JSON document of a single flat object; every loop advances through the body, so
// the work is linear in its length.
class Reader {
public:
    // The reader keeps only a view, so the body must outlive it.
    explicit Reader(std::span<const std::uint8_t> body) : m_body(body) {}

    void skip_space()
    {
        while (m_at < m_body.size() && (m_body[m_at] == ' ' || m_body[m_at] == '\t' || m_body[m_at] == '\n' || m_body[m_at] == '\r'))
            ++m_at;
    }
    // Whitespace is skipped first, so JSON spacing is allowed around every token. On a mismatch
    // only that whitespace is consumed.
    bool take(std::uint8_t c)
    {
        skip_space();
        if (m_at < m_body.size() && m_body[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // True only when nothing but whitespace remains.
    [[nodiscard]] bool at_end()
    {
        skip_space();
        return m_at == m_body.size();
    }
    [[nodiscard]] bool peek(std::uint8_t c)
    {
        skip_space();
        return m_at < m_body.size() && m_body[m_at] == c;
    }

    // A string's content after its opening quote, decoded into `out`.
    template <class Out>
    bool string(Out& out)
    {
        // Entered with the cursor just past the opening quote. Returns true at the closing quote,
        // and false on a raw control byte, a bad escape or a body that ends first. Bytes of 0x80
        // and up are copied as they come.
        while (m_at < m_body.size()) {
            std::uint8_t c = m_body[m_at++];
            if (c == '"')
                return true;
            // JSON allows bytes below 0x20 only when escaped.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out.push_back(static_cast<typename Out::value_type>(c));
                continue;
            }
            // A backslash as the body's last byte.
            if (m_at == m_body.size())
                return false;
            std::uint8_t e = m_body[m_at++];
            switch (e) {
            case '"': case '\\': case '/': out.push_back(static_cast<typename Out::value_type>(e)); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (m_at + 2 > m_body.size() || m_body[m_at] != '\\' || m_body[m_at + 1] != 'u')
                        return false;
                    m_at += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                utf8(code, out);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // A number, true, false or null, as written.
    template <class Out>
    bool bare(Out& out)
    {
        // Takes the longest run of these bytes as written. It returns false only when there is
        // none, so an empty value is refused.
        skip_space();
        std::size_t start = m_at;
        while (m_at < m_body.size()) {
            std::uint8_t c = m_body[m_at];
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
            if (!ok)
                break;
            out.push_back(static_cast<typename Out::value_type>(c));
            ++m_at;
        }
        return m_at > start;
    }

private:
    // Reads exactly four hex digits of either case into `code`, which the caller starts at 0.
    bool hex4(std::uint32_t& code)
    {
        if (m_at + 4 > m_body.size())
            return false;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t c = m_body[m_at++];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    template <class Out>
    static void utf8(std::uint32_t code, Out& out)
    {
        using V = typename Out::value_type;
        // Standard UTF-8 encoding. For example, 0xE9 becomes 0xC3 0xA9.
        if (code < 0x80) {
            out.push_back(static_cast<V>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<V>(0xC0 | (code >> 6)));
            out.push_back(static_cast<V>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<V>(0xE0 | (code >> 12)));
            out.push_back(static_cast<V>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<V>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<V>(0xF0 | (code >> 18)));
            out.push_back(static_cast<V>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<V>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<V>(0x80 | (code & 0x3F)));
        }
    }

    std::span<const std::uint8_t> m_body;
    std::size_t m_at = 0;
};

}  // namespace

std::expected<SecretArgs, std::string> SecretArgs::parse(std::span<const std::uint8_t> body)
{
    // Every refusal gives this same message, which holds nothing taken from the body.
    const auto refused = std::unexpected(std::string("the body is not a flat JSON object"));
    Reader reader(body);
    SecretArgs args;
    if (!reader.take('{'))
        return refused;
    // An empty object "{}" yields no entries.
    if (!reader.take('}')) {
        for (;;) {
            Entry entry;
            if (!reader.take('"') || !reader.string(entry.name) || !reader.take(':'))
                return refused;
            // A repeated name is refused. Each check scans the entries read so far.
            if (args.find(entry.name) != nullptr)
                return refused;
            // Sized once for the whole body, so the value never grows (and moves) as it is decoded.
            entry.value.reserve(body.size());
            if (reader.take('"')) {
                if (!reader.string(entry.value))
                    return refused;
                entry.is_string = true;
            } else if (reader.peek('{') || reader.peek('[') || !reader.bare(entry.value)) {
                return refused;
            }
            args.m_entries.push_back(std::move(entry));
            // Each value is followed by the closing brace or a comma. A trailing comma fails at
            // the next name's take('"').
            if (reader.take('}'))
                break;
            if (!reader.take(','))
                return refused;
        }
    }
    // Anything but whitespace after the closing brace is refused.
    if (!reader.at_end())
        return refused;
    return args;
}

// Returns the first match. parse guarantees names are unique.
const SecretBytes* SecretArgs::find(std::string_view name) const
{
    for (const auto& entry : m_entries) {
        if (entry.name == name)
            return &entry.value;
    }
    return nullptr;
}

// A number, true, false or null gives nothing here. For example, for {"n":5}, text("n") is empty
// while find("n") holds the byte "5".
std::optional<std::string> SecretArgs::text(std::string_view name) const
{
    for (const auto& entry : m_entries) {
        if (entry.name == name)
            return entry.is_string ? std::optional(std::string(entry.value.begin(), entry.value.end())) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quiverly::shell
