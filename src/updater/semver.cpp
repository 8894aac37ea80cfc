/*
 * Parses semantic version text into a Version, orders two versions, and prints one back.
 * parse_version splits the text at the first "+" and then at the first "-" before it, reads the
 * three numeric fields with parse_number and the two identifier lists with parse_identifiers, and
 * returns the first error it meets. compare goes through major, minor, patch, the pre-release list
 * and finally the build list, using compare_lists and compare_identifier for the lists. to_string
 * rebuilds the text from the fields, and strip_v is a separate step callers run before parsing.
 */
#include "updater/semver.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quiverly::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// Rejects empty, non-digit and zero-led parts in that order, so "" reports end of input and "01" a
// leading zero, while "0" alone passes; `what` only names the field in the message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what)
{
    if (part.empty())
        return std::unexpected(fmt::format("unexpected end of input while parsing {} version number", what));
    if (!all_digits(part))
        return std::unexpected(fmt::format("unexpected character in {} version number", what));
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
    std::uint64_t value = 0;
    for (char c : part) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiply, so value * 10 + digit never wraps: UINT64_MAX itself
        // is accepted, and any number with one more digit fails.
        if (value > (UINT64_MAX - digit) / 10)
            return std::unexpected(fmt::format("value of {} version number exceeds u64::MAX", what));
        value = value * 10 + digit;
    }
    return value;
}

// Splits on every ".", so "a..b", a leading or trailing dot, or an empty text each give an empty
// segment and fail; letters, digits and "-" are the only characters allowed. Leading zeros are
// refused only in all-digit pre-release identifiers, so "+001" passes while "-01" does not.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre)
{
    std::string_view what = pre ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (ident.empty())
            return std::unexpected(fmt::format("empty identifier segment in {}", what));
        if (!std::ranges::all_of(ident, is_ident_char))
            return std::unexpected(fmt::format("unexpected character in {}", what));
        if (pre && all_digits(ident) && ident.size() > 1 && ident[0] == '0')
            return std::unexpected("invalid leading zero in pre-release identifier");
        out.emplace_back(ident);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return out;
}

// Numeric identifiers by value (shorter digit strings are smaller once leading zeros
// are gone), numeric below alphanumeric, others by ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b)
{
    bool na = all_digits(a);
    bool nb = all_digits(b);
    // For "9" against "10" the trimmed lengths 1 and 2 decide, so 9 sorts first; "0" trims to
    // empty. Only when the values match does the untrimmed length break the tie, so "01" sorts
    // after "1", which can only arise in build metadata.
    if (na && nb) {
        auto trim = [](std::string_view s) {
            std::size_t i = s.find_first_not_of('0');
            return i == std::string_view::npos ? std::string_view{} : s.substr(i);
        };
        std::string_view ta = trim(a);
        std::string_view tb = trim(b);
        if (ta.size() != tb.size())
            return ta.size() <=> tb.size();
        if (auto c = ta.compare(tb); c != 0)
            return c <=> 0;
        return a.size() <=> b.size();
    }
    if (na != nb)
        return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Compares pairwise up to the shorter list; when that common prefix is equal the shorter list is
// lower, so "rc" < "rc.1", and two empty lists are equal.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0)
            return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text)
{
    if (text.empty())
        return std::unexpected("empty string, expected a semver version");
    // The first "+" ends the pre-release part, and only the text before it is searched for "-", so
    // "1.0.0+b-2" has build "b-2" and no pre-release, while "1.0.0-rc-1" has the pre-release
    // "rc-1".
    std::size_t plus = text.find('+');
    std::string_view core_pre = text.substr(0, plus);
    std::size_t dash = core_pre.find('-');
    std::string_view core = core_pre.substr(0, dash);

    Version v;
    std::string_view names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        // A missing dot before patch still parses the field just read, so its own error wins:
        // "1.2" reports the end of input in patch, while "1.x" reports the bad character in minor.
        if (i < 2 && dot == std::string_view::npos) {
            auto n = parse_number(core.substr(start), names[i]);
            if (!n)
                return std::unexpected(n.error());
            return std::unexpected(fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
        }
        std::string_view part = i < 2 ? core.substr(start, dot - start) : core.substr(start);
        auto n = parse_number(part, names[i]);
        if (!n)
            return std::unexpected(n.error());
        *fields[i] = *n;
        start = i < 2 ? dot + 1 : core.size();
    }
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(core_pre.substr(dash + 1), true);
        if (!pre)
            return std::unexpected(pre.error());
        v.pre = std::move(*pre);
    }
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::unexpected(build.error());
        v.build = std::move(*build);
    }
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A version with no pre-release outranks one with any, so 1.0.0 > 1.0.0-rc.1.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0)
        return c;
    // Build metadata breaks the last tie, so 1.0.0 < 1.0.0+b because the empty list is shorter.
    return compare_lists(a.build, b.build);
}

std::string Version::to_string() const
{
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    // Each list's first identifier gets its lead sign and the rest get ".", so an empty list adds
    // nothing.
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out.push_back(i == 0 ? lead : '.');
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

// Removes every leading lowercase "v", so "vv1.2.3" gives "1.2.3"; a "V" stays.
std::string_view strip_v(std::string_view text)
{
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return text;
}

}  // namespace quiverly::updater
