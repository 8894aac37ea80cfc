/*
 * Reads a release document from JSON, rejecting duplicate keys and checking field types, the
 * version and an RFC 3339 publication date, and gathers the per-platform url and signature pairs.
 * DuplicateFinder runs as the JSON parser's callback during parsing; its error is looked at only
 * after parsing succeeds. select_platform then picks the first candidate key present in platforms,
 * or the top-level url and signature when the document has no platforms map. check_rfc3339 and
 * parse_content_length are standalone checks that report the first problem found.
 */
#include "updater/release.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "updater/platform.hpp"

namespace quiverly::updater {

namespace {

using Json = nlohmann::json;

// Finds keys given twice in the objects the document is read from: the document itself
// (where `name` stands for `version`), its `platforms` map and each platform entry.
class DuplicateFinder {
public:
    // Keeps one frame per open object or array. A key event is recorded in the innermost frame
    // and, for the three watched object kinds, added to that frame's key set. Returning true keeps
    // every value in the parsed result.
    bool operator()(int, Json::parse_event_t event, Json& parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
            // child_kind runs before the push, so it sees the enclosing frame and the key that led
            // to this object.
            m_stack.push_back(Frame{child_kind(), true, {}, {}});
            break;
        case Json::parse_event_t::array_start:
            // An array is never a watched object, and objects inside it become Other too because
            // their parent frame is not an object.
            m_stack.push_back(Frame{Kind::Other, false, {}, {}});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!m_stack.empty())
                m_stack.pop_back();
            break;
        case Json::parse_event_t::key: {
            if (m_stack.empty())
                break;
            Frame& frame = m_stack.back();
            std::string key = parsed.get<std::string>();
            frame.last_key = key;
            if (frame.kind == Kind::Other)
                break;
            // name and version count as the same key, so a document carrying both reports
            // `version` as duplicated.
            std::string name = (frame.kind == Kind::Document && key == "name") ? "version" : key;
            // Only the first duplicate is kept; later ones do not overwrite it.
            if (!frame.keys.insert(name).second && !m_error)
                m_error = fmt::format("duplicate field `{}`", name);
            break;
        }
        case Json::parse_event_t::value:
            break;
        }
        return true;
    }
    const std::optional<std::string>& error() const { return m_error; }

private:
    enum class Kind { Document, Platforms, Entry, Other };
    struct Frame {
        Kind kind;
        bool object;
        std::set<std::string> keys;
        std::string last_key;
    };
    Kind child_kind() const
    {
        if (m_stack.empty())
            return Kind::Document;
        const Frame& parent = m_stack.back();
        if (!parent.object)
            return Kind::Other;
        if (parent.kind == Kind::Document && parent.last_key == "platforms")
            return Kind::Platforms;
        if (parent.kind == Kind::Platforms)
            return Kind::Entry;
        return Kind::Other;
    }
    std::vector<Frame> m_stack;
    std::optional<std::string> m_error;
};

// A missing key and a JSON null both give nullopt; any other non-string value is a type error.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        return std::unexpected(fmt::format("invalid type: expected a string for `{}`", key));
    return it->get<std::string>();
}

std::expected<std::string, std::string> required_string(const Json& object, std::string_view key)
{
    auto value = optional_string(object, key);
    if (!value)
        return std::unexpected(value.error());
    if (!*value)
        return std::unexpected(fmt::format("missing field `{}`", key));
    return std::move(**value);
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::expected<void, std::string> check_rfc3339(std::string_view s)
{
    std::size_t i = 0;
    // Reads exactly n digits at i and advances past them. Too few characters left, or a non-digit,
    // fails with the component's name.
    auto digits = [&](std::size_t n, std::string_view what) -> std::expected<int, std::string> {
        if (i + n > s.size())
            return std::unexpected(fmt::format("the '{}' component could not be parsed", what));
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9')
                return std::unexpected(fmt::format("the '{}' component could not be parsed", what));
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    };
    auto literal = [&](std::string_view allowed, std::string_view after) -> std::expected<void, std::string> {
        if (i >= s.size() || allowed.find(s[i]) == std::string_view::npos)
            return std::unexpected(fmt::format("a character literal was not valid after the '{}' component", after));
        ++i;
        return {};
    };
    auto range = [](int v, int lo, int hi, std::string_view what) -> std::expected<void, std::string> {
        if (v < lo || v > hi)
            return std::unexpected(fmt::format("the '{}' component is out of range", what));
        return {};
    };
// Returns the first failing step's message from check_rfc3339 itself.
#define QV_TRY(expr)                                \
    if (auto _r = (expr); !_r)                      \
        return std::unexpected(std::move(_r.error()));
    auto year = digits(4, "year");
    QV_TRY(year);
    QV_TRY(literal("-", "year"));
    auto month = digits(2, "month");
    QV_TRY(month);
    QV_TRY(range(*month, 1, 12, "month"));
    QV_TRY(literal("-", "month"));
    auto day = digits(2, "day");
    QV_TRY(day);
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February of a leap year gets 29 days, so "2024-02-29" passes while "2023-02-29" fails the
    // day range.
    int days = month_days[*month - 1] + ((*month == 2 && leap(*year)) ? 1 : 0);
    QV_TRY(range(*day, 1, days, "day"));
    // T, t or a space separates the date from the time.
    QV_TRY(literal("Tt ", "day"));
    auto hour = digits(2, "hour");
    QV_TRY(hour);
    QV_TRY(range(*hour, 0, 23, "hour"));
    QV_TRY(literal(":", "hour"));
    auto minute = digits(2, "minute");
    QV_TRY(minute);
    QV_TRY(range(*minute, 0, 59, "minute"));
    QV_TRY(literal(":", "minute"));
    auto second = digits(2, "second");
    QV_TRY(second);
    // 60 is allowed for a leap second.
    QV_TRY(range(*second, 0, 60, "second"));
    // A fraction may have any number of digits, but at least one; "12:00:00.Z" fails.
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == start)
            return std::unexpected("the 'subsecond' component could not be parsed");
    }
    if (i >= s.size())
        return std::unexpected("the 'offset hour' component could not be parsed");
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else {
        // Any character other than Z, z, + or - here is reported as an invalid character after the
        // second.
        QV_TRY(literal("+-", "second"));
        auto oh = digits(2, "offset hour");
        QV_TRY(oh);
        QV_TRY(range(*oh, 0, 23, "offset hour"));
        QV_TRY(literal(":", "offset hour"));
        auto om = digits(2, "offset minute");
        QV_TRY(om);
        QV_TRY(range(*om, 0, 59, "offset minute"));
    }
#undef QV_TRY
    // For example, "2024-01-01T00:00:00Z " fails on its trailing space.
    if (i != s.size())
        return std::unexpected("unexpected trailing characters; the end of input was expected");
    return {};
}

std::expected<ReleaseDocument, std::string> parse_release(std::string_view json_text)
{
    DuplicateFinder duplicates;
    Json root;
    try {
        // std::ref passes the finder itself, so its state is still readable after parsing.
        // Malformed JSON throws, and its message becomes the error.
        root = Json::parse(json_text, std::ref(duplicates));
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (duplicates.error())
        return std::unexpected(*duplicates.error());
    if (!root.is_object())
        return std::unexpected("invalid type: expected a release document object");

    ReleaseDocument doc;
    const Json* version = nullptr;
    // version wins over name; a document with both was already rejected as a duplicate.
    if (auto it = root.find("version"); it != root.end())
        version = &*it;
    else if (auto alias = root.find("name"); alias != root.end())
        version = &*alias;
    if (version == nullptr)
        return std::unexpected("missing field `version`");
    if (!version->is_string())
        return std::unexpected("invalid type: expected a string for `version`");
    // version_text keeps the text as written; the parsed version comes from strip_v applied to it.
    doc.version_text = version->get<std::string>();
    auto parsed = parse_version(strip_v(doc.version_text));
    if (!parsed)
        return std::unexpected(parsed.error());
    doc.version = std::move(*parsed);

    auto notes = optional_string(root, "notes");
    if (!notes)
        return std::unexpected(notes.error());
    doc.notes = std::move(*notes);
    auto date = optional_string(root, "pub_date");
    if (!date)
        return std::unexpected(date.error());
    // An absent or null pub_date is left unset; a present one must pass check_rfc3339.
    if (*date) {
        if (auto ok = check_rfc3339(**date); !ok)
            return std::unexpected(fmt::format("invalid value for `pub_date`: {}", ok.error()));
        doc.pub_date = std::move(*date);
    }
    auto url = optional_string(root, "url");
    if (!url)
        return std::unexpected(url.error());
    doc.url = std::move(*url);
    auto signature = optional_string(root, "signature");
    if (!signature)
        return std::unexpected(signature.error());
    doc.signature = std::move(*signature);

    // A null platforms is treated as absent.
    if (auto it = root.find("platforms"); it != root.end() && !it->is_null()) {
        if (!it->is_object())
            return std::unexpected("invalid type: expected an object for `platforms`");
        std::map<std::string, PlatformEntry> platforms;
        // The first entry that is not an object, or that lacks a string url or signature, ends
        // parsing with that entry's error.
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object())
                return std::unexpected(fmt::format("invalid type: expected an object for platform `{}`", key));
            auto entry_url = required_string(entry, "url");
            if (!entry_url)
                return std::unexpected(entry_url.error());
            auto entry_sig = required_string(entry, "signature");
            if (!entry_sig)
                return std::unexpected(entry_sig.error());
            platforms.emplace(key, PlatformEntry{std::move(*entry_url), std::move(*entry_sig)});
        }
        doc.platforms = std::move(platforms);
    }
    return doc;
}

std::expected<PlatformEntry, std::string> select_platform(const ReleaseDocument& release, const std::vector<std::string>& candidates)
{
    // With a platforms map the top-level url and signature are never consulted, even when no
    // candidate matches.
    if (release.platforms) {
        // Candidates are tried in order, so the first one the map contains wins.
        for (const auto& key : candidates) {
            if (auto it = release.platforms->find(key); it != release.platforms->end())
                return it->second;
        }
        return std::unexpected(
            fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object", format_key_list(candidates)));
    }
    if (!release.url)
        return std::unexpected("the `url` field was not set on the updater response");
    if (!release.signature)
        return std::unexpected("the `signature` field was not set on the updater response");
    return PlatformEntry{*release.url, *release.signature};
}

// Accepts an optional leading '+' followed by one or more ASCII digits; anything else, including
// "+" alone, gives nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects a digit that would overflow. With n = 1844674407370955161, digit 5 gives exactly
        // UINT64_MAX = 18446744073709551615. Digit 6 fails because (UINT64_MAX - 6) / 10 =
        // 1844674407370955160 is less than n.
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace quiverly::updater
