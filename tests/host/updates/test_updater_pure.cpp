// The updater's plain rules: versions, Base64, release documents, platform keys, lengths,
// package kinds and installer command lines. They need neither the network nor the signing
// tools, and run on Windows too.
#include <gtest/gtest.h>

#include "updater/base64.hpp"
#include "updater/install.hpp"
#include "updater/platform.hpp"
#include "updater/release.hpp"
#include "updater/semver.hpp"

using namespace quiverly::updater;

namespace {

// Parses text, records a failure naming the text and the parser's error if it does not parse, and
// then returns a default Version so the comparisons run on.
Version v(std::string_view text)
{
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(Version{});
}

}  // namespace

TEST(SemVer, PrecedenceFollowsSemverOrgWithBuildAsLastTieBreak)
{
    // Each version is lower than the next.
    const char* ascending[] = {"0.2.0", "0.2.1", "0.3.0-alpha", "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta", "0.3.0-beta.2",
        "0.3.0-beta.11", "0.3.0-rc.1", "0.3.0", "0.3.0+build.1", "0.3.0+build.2", "0.10.0", "1.0.0", "18446744073709551615.0.0"};
    // Every neighbouring pair is compared both ways, so < and > are each exercised. From the list:
    // beta.2 < beta.11 as numeric identifiers compare by value; alpha < alpha.1 as the longer list
    // wins on an equal prefix; alpha.1 < alpha.beta as numeric ranks below alphanumeric; 0.3.0 <
    // 0.3.0+build.1 as build metadata decides only last; 18446744073709551615 is the largest
    // 64-bit unsigned value.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
    // Equal texts compare equal including build metadata, and to_string gives the text back
    // unchanged.
    EXPECT_EQ(v("1.2.3-rc.1+b.7"), v("1.2.3-rc.1+b.7"));
    EXPECT_EQ(v("1.2.3-rc.1+b.7").to_string(), "1.2.3-rc.1+b.7");
}

TEST(SemVer, RejectsWhatIsNotStrictSemver)
{
    // Rejected: too few or too many parts, leading zeros in numeric parts and numeric pre-release
    // identifiers, a v prefix, surrounding spaces, an empty pre-release, build or identifier, an
    // underscore, a negative-looking part, 18446744073709551616 (one past the 64-bit maximum) and
    // a non-ASCII letter.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3-01",
             "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.-3", "18446744073709551616.0.0", "1.2.3-ü"})
        EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
    EXPECT_TRUE(parse_version("1.2.3+007"));  // build identifiers may have leading zeros
    // Any number of lowercase v's is removed; an uppercase V is kept.
    EXPECT_EQ(strip_v("vvv0.3.0"), "0.3.0");
    EXPECT_EQ(strip_v("V0.3.0"), "V0.3.0");
}

TEST(Base64, DecodesCanonicalTextAndRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // Pieces of length 0 to 9 ending before byte 250 cover the empty input, every length modulo 3
    // and so every padding case, and bytes above 127.
    for (std::size_t n = 0; n < 10; ++n) {
        std::string piece = all.substr(250 - n, n);
        auto decoded = base64_decode(base64_encode(piece));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), piece);
    }
}

TEST(Base64, ErrorsNameTheSymbolAndOffset)
{
    // Offsets count from zero in the text: '!' (33) at offset 4, and '=' (61) at offset 2 in
    // mid-text.
    const std::pair<const char*, const char*> cases[] = {
        {"QUJD!EVG", "Invalid symbol 33, offset 4."},
        {"QUJDREVG\n", "Invalid symbol 10, offset 8."},  // a stray last byte is reported first
        {"QU=DREVG", "Invalid symbol 61, offset 2."},
        {"QUJDREVGR", "Invalid input length: 9"},
        {"Q", "Invalid input length: 1"},
        {"QUI", "Invalid padding"},
        {"QUJDRA", "Invalid padding"},
        {"QUJDRA=", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
        {"Q===", "Invalid symbol 61, offset 1."},
        {"QUJDR=E=", "Invalid symbol 61, offset 5."},
        {"QUJD====", "Invalid symbol 61, offset 4."},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

TEST(ContentLength, PlusSignAcceptedAnythingElseIsNoLength)
{
    // Only digits with at most one leading plus give a length; any other text, including a value
    // past 64 bits, gives no length rather than an error.
    EXPECT_EQ(parse_content_length("1024"), 1024u);
    EXPECT_EQ(parse_content_length("+1024"), 1024u);
    EXPECT_EQ(parse_content_length("0"), 0u);
    for (const char* none : {"1,024", "", "+", "-1", "1024 ", "0x10", "++1", "99999999999999999999999"})
        EXPECT_EQ(parse_content_length(none), std::nullopt) << none;
}

TEST(Release, ReadsBothFormsAndStripsLeadingVs)
{
    // "vv0.3.0" loses both v's in version while version_text keeps the text as sent; the unknown
    // "extra" field is accepted even with its duplicated key.
    auto doc = parse_release(R"({"version":"vv0.3.0","notes":"Fixes","pub_date":"2025-06-01T10:20:30.5+02:00",
        "platforms":{"linux-x86_64":{"url":"https://h/a","signature":"c2ln"}},"extra":{"x":1,"x":2}})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->version.to_string(), "0.3.0");
    EXPECT_EQ(doc->version_text, "vv0.3.0");
    EXPECT_EQ(doc->notes, "Fixes");
    ASSERT_TRUE(doc->platforms);
    EXPECT_EQ(doc->platforms->at("linux-x86_64").url, "https://h/a");

    // "name" stands for the version; with url and signature at the top level, select_platform
    // returns those fields.
    auto single = parse_release(R"({"name":"0.4.0-rc.1","url":"https://h/p","signature":"c2ln"})");
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->version.to_string(), "0.4.0-rc.1");
    auto entry = select_platform(*single, {"linux-x86_64"});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://h/p");
}

TEST(Release, RejectsBrokenDocumentsWithTheirReason)
{
    // "name" counts as the field `version`, so having both is a duplicate. The pub_date cases show
    // it must be a real calendar date with a time and an offset.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"0.3.0","version":"0.4.0"})", "duplicate field `version`"},
        {R"({"version":"0.3.0","name":"0.4.0"})", "duplicate field `version`"},
        {R"({"version":"0.3.0","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"u","signature":"s"}}})", "duplicate field `a`"},
        {R"({"version":"0.3.0","platforms":{"a":{"url":"u","url":"v","signature":"s"}}})", "duplicate field `url`"},
        {R"({"notes":"x"})", "missing field `version`"},
        {R"({"version":3})", "invalid type: expected a string for `version`"},
        {R"({"version":"0.3.0","platforms":{"a":{"url":"u"}}})", "missing field `signature`"},
        {R"({"version":"0.3.0","pub_date":"2025-02-30T00:00:00Z"})", "invalid value for `pub_date`: the 'day' component is out of range"},
        {R"({"version":"0.3.0","pub_date":"2025-01-01"})", "invalid value for `pub_date`: a character literal was not valid after the 'day' component"},
        {R"({"version":"0.3.0","pub_date":"2025-01-01T10:00:00"})", "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
        {R"([1,2])", "invalid type: expected a release document object"},
    };
    for (const auto& [text, message] : cases) {
        auto doc = parse_release(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error(), message) << text;
    }
    // A cut-off document fails in the JSON parser; "v1.2" loses its v and then fails for lack of a
    // patch number.
    auto garbled = parse_release("{\"version\":");
    ASSERT_FALSE(garbled);
    EXPECT_NE(garbled.error().find("parse error"), std::string::npos) << garbled.error();
    auto bad_version = parse_release(R"({"version":"v1.2"})");
    ASSERT_FALSE(bad_version);
    EXPECT_NE(bad_version.error().find("patch"), std::string::npos) << bad_version.error();
}

TEST(Release, PlatformSelectionTakesTheFirstCandidateAndNamesAllWhenNoneIsThere)
{
    Target nsis{"windows", "x86_64", "nsis"};
    // Candidates go from the most specific key, os-arch-kind, to os-arch; an empty kind gives only
    // os-arch.
    auto keys = candidate_keys(nsis);
    EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(candidate_keys(Target{"linux", "x86_64", ""}), (std::vector<std::string>{"linux-x86_64"}));

    auto second_only = parse_release(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})");
    ASSERT_TRUE(second_only);
    // The first candidate is absent, so the fallback key's entry is taken.
    EXPECT_EQ(select_platform(*second_only, keys)->url, "https://h/w");

    auto missing = parse_release(R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://h/m","signature":"s"}}})");
    ASSERT_TRUE(missing);
    // The error lists every candidate, quoted, in order.
    EXPECT_EQ(select_platform(*missing, keys).error(),
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response `platforms` object");

    // A single-form document missing url or signature still parses; the missing field is reported
    // only when selecting the platform.
    EXPECT_EQ(select_platform(*parse_release(R"({"version":"0.3.0","signature":"s"})"), keys).error(),
        "the `url` field was not set on the updater response");
    EXPECT_EQ(select_platform(*parse_release(R"({"version":"0.3.0","url":"https://h/p"})"), keys).error(),
        "the `signature` field was not set on the updater response");
}

TEST(Platform, RequestUrlReplacesBothPlaceholderSpellings)
{
    Target target{"linux", "x86_64", ""};
    // Both the {{name}} placeholders and their percent-encoded form %7B%7Bname%7D%7D are replaced,
    // and an empty installer kind fills {{bundle_type}} with "unknown".
    EXPECT_EQ(request_url("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "0.2.0", target), "https://h/linux/x86_64/0.2.0/unknown");
    EXPECT_EQ(request_url("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D", "0.2.0", Target{"windows", "x86_64", "nsis"}),
        "https://h/windows-x86_64?v=0.2.0");
    EXPECT_EQ(request_url("https://h/latest.json", "0.2.0", target), "https://h/latest.json");
    // current_target reports the OS the tests were built for.
    auto here = current_target();
    ASSERT_TRUE(here) << here.error();
#if defined(_WIN32)
    EXPECT_EQ(here->os, "windows");
#else
    EXPECT_EQ(here->os, "linux");
#endif
}

TEST(Install, PackageKindsByTheirFirstBytes)
{
    // Wraps the string's bytes as an unsigned span; strings with embedded zero bytes are built
    // with an explicit length.
    auto kind = [](std::string bytes) { return sniff_package(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())); };
    // The three PK signatures count as Zip, and so does a local header signature after four other
    // bytes.
    EXPECT_EQ(kind(std::string("PK\x03\x04rest", 8)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x05\x06", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK\x07\x08", 4)), PackageKind::Zip);
    EXPECT_EQ(kind(std::string("PK00PK\x03\x04", 8)), PackageKind::Zip);
    // "MZ" reads as NSIS, and the eight-byte compound-file header as MSI.
    EXPECT_EQ(kind("MZ\x90"), PackageKind::Nsis);
    EXPECT_EQ(kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), PackageKind::Msi);
    // The literal is split so \x7f ends before the E, which would otherwise continue the hex
    // escape.
    EXPECT_EQ(kind("\x7f" "ELF\x02"), PackageKind::Elf);
    // Unknown: empty, a single byte, a central-directory signature alone, half of the MSI header,
    // and a shell script.
    for (std::string unknown : {std::string(), std::string("P"), std::string("PK\x01\x02", 4), std::string("\xD0\xCF\x11\xE0", 4), std::string("#!/bin/sh")})
        EXPECT_EQ(kind(unknown), PackageKind::Unknown);
}

TEST(Install, NsisCommandLinesForEachModeAndRelaunch)
{
    AvailableUpdate update;
    update.version = "0.3.0";
    // Arguments with a space, a plain flag, an empty string and a slash, to show which ones get
    // quoted.
    const std::vector<std::string> args = {"C:\\Docs\\My file.pdf", "--flag", "", "a/b"};
    // Sets mode and relaunch on the shared update before each command line is built.
    auto line = [&](InstallMode mode, bool relaunch) {
        update.install_mode = mode;
        update.relaunch = relaunch;
        return nsis_command("C:\\T\\quiverly-0.3.0-installer.exe", update, args).args;
    };
    using L = std::vector<std::string>;
    // Quiet adds /S, Passive /P and BasicUi nothing, with /UPDATE after. With relaunch Quiet also
    // gets /R, and both relaunching lines pass the arguments after /ARGS, where "--flag" stays
    // bare while the path, the empty string and "a/b" are quoted.
    EXPECT_EQ(line(InstallMode::Quiet, false), (L{"/S", "/UPDATE"}));
    EXPECT_EQ(line(InstallMode::Quiet, true), (L{"/S", "/UPDATE", "/R", "/ARGS", "\"C:\\Docs\\My file.pdf\"", "--flag", "\"\"", "\"a/b\""}));
    EXPECT_EQ(line(InstallMode::Passive, false), (L{"/P", "/UPDATE"}));
    EXPECT_EQ(line(InstallMode::BasicUi, true), (L{"/UPDATE", "/ARGS", "\"C:\\Docs\\My file.pdf\"", "--flag", "\"\"", "\"a/b\""}));
    update.installer_args = {"/D=C:\\Q"};
    // installer_args come after the switches.
    EXPECT_EQ(line(InstallMode::Quiet, false), (L{"/S", "/UPDATE", "/D=C:\\Q"}));
    EXPECT_EQ(installer_file_name("0.3.0", PackageKind::Nsis), "quiverly-0.3.0-installer.exe");
    EXPECT_EQ(installer_file_name("0.3.0", PackageKind::Msi), "quiverly-0.3.0-installer.msi");
}

TEST(Install, MsiCommandLines)
{
    AvailableUpdate update;
    update.install_mode = InstallMode::Quiet;
    // With a system root the program is msiexec.exe under its System32; with none, the bare name.
    auto cmd = msi_command("C:\\Temp\\q-0.3.0-installer.msi", update, {"a b", "c"}, std::string("C:\\Windows"));
    EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
    // /i and the path, then the mode switch (/quiet here) and /promptrestart; without relaunch no
    // launch properties follow.
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/i", "C:\\Temp\\q-0.3.0-installer.msi", "/quiet", "/promptrestart"}));
    update.install_mode = InstallMode::BasicUi;
    update.relaunch = true;
    update.installer_args = {"X=1"};
    cmd = msi_command("C:\\Users\\Jo Do\\q.msi", update, {"a b", "c"}, std::nullopt);
    EXPECT_EQ(cmd.program, "msiexec.exe");
    // A path with a space is quoted; BasicUi gives /qb+; installer_args follow, then with relaunch
    // AUTOLAUNCHAPP=True and LAUNCHAPPARGS with the arguments joined by spaces inside one pair of
    // quotes.
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/i", "\"C:\\Users\\Jo Do\\q.msi\"", "/qb+", "/promptrestart", "X=1", "AUTOLAUNCHAPP=True",
                            "LAUNCHAPPARGS=\"a b c\""}));
    update.install_mode = InstallMode::Passive;
    // The mode switch comes third, after /i and the path.
    EXPECT_EQ(msi_command("q.msi", update, {}, std::nullopt).args[2], "/passive");
}

TEST(Install, WindowsQuotingKeepsBackslashesAndEscapesQuotes)
{
    EXPECT_EQ(quote_windows_argument("plain"), "plain");
    EXPECT_EQ(quote_windows_argument("C:\\Docs\\My file.pdf"), "\"C:\\Docs\\My file.pdf\"");
    // A trailing backslash is doubled before the closing quote so it does not escape it; inner
    // backslashes stay as they are.
    EXPECT_EQ(quote_windows_argument("C:\\dir with space\\"), "\"C:\\dir with space\\\\\"");
    // Inner quotes get a backslash each; a tab forces quoting like a space.
    EXPECT_EQ(quote_windows_argument("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(quote_windows_argument("tab\there"), "\"tab\there\"");
    EXPECT_EQ(join_arguments({"/S", "/UPDATE"}), "/S /UPDATE");
}

TEST(Install, ShellExecuteFailuresNeverReadAsSuccess)
{
    // ShellExecuteW's own answer decides (32 or less fails); GetLastError is often 0 then.
    EXPECT_EQ(shell_execute_failure(2, std::nullopt), "The installer could not be started: the file was not found.");
    // An empty system message counts as none, so the text for code 5 is used.
    EXPECT_EQ(shell_execute_failure(5, std::string()), "The installer could not be started: access was denied.");
    EXPECT_EQ(shell_execute_failure(31, std::nullopt), "The installer could not be started: no program is associated with it.");
    // A code without its own text is given as a number.
    EXPECT_EQ(shell_execute_failure(17, std::nullopt), "The installer could not be started (error 17).");
    // A non-empty system message is used as it stands.
    EXPECT_EQ(shell_execute_failure(5, std::string("Access is denied.")), "Access is denied.");
    // Every code from 0 to 32 must produce a failure text, never one reading as success.
    for (long code = 0; code <= 32; ++code)
        EXPECT_EQ(shell_execute_failure(code, std::nullopt).find("successfully"), std::string::npos) << code;
}
