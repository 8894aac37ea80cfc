// The write path's header rules: percent-decoding, the UTF-8 check and the header as a whole.
#include <gtest/gtest.h>

#include <string>

#include "lib/path_header.hpp"

namespace {

// Hex digits may be either case. A decoded "%25" is not decoded again. A "%" not followed by two
// hex digits is kept as it is: "a%4" stays whole, and in "%%41" only the second "%" starts a pair.
TEST(PercentDecode, DecodesPairsAndKeepsStrayPercentSigns)
{
    using quiverly::files::percent_decode;
    EXPECT_EQ(percent_decode("%2Fhome%2fann%20lee%2F%23%25.pdf"), "/home/ann lee/#%.pdf");
    EXPECT_EQ(percent_decode("100%zz.pdf"), "100%zz.pdf");
    EXPECT_EQ(percent_decode("a%4"), "a%4");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%%41"), "%A");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
}

// One check_utf8 input, with the message it must give.
struct Utf8Case {
    std::string bytes;
    std::string error;  // empty: valid
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << (c.error.empty() ? "valid" : c.error); }

class CheckUtf8 : public testing::TestWithParam<Utf8Case> {};

// The index is the byte offset where the bad sequence starts. The count is how many bytes of it
// were accepted before it failed: "\xE2\x82x" is 2 because E2 82 is a valid start that 'x' breaks.
// Overlong forms, surrogates and code points past U+10FFFF fail on their first byte. Input that
// ends mid-sequence is "incomplete" instead.
TEST_P(CheckUtf8, ReportsLikeTheDecoder)
{
    auto result = quiverly::files::check_utf8(GetParam().bytes);
    if (GetParam().error.empty())
        EXPECT_TRUE(result);
    else
        EXPECT_EQ(result.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckUtf8,
    testing::Values(Utf8Case{"plain /tmp/a.pdf", ""}, Utf8Case{"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
        Utf8Case{"/tmp/\xFF.pdf", "invalid utf-8 sequence of 1 bytes from index 5"},
        Utf8Case{"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        Utf8Case{"ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
        Utf8Case{"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
        Utf8Case{"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        Utf8Case{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a UTF-16 surrogate
        Utf8Case{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
        Utf8Case{"x\x80", "invalid utf-8 sequence of 1 bytes from index 1"}));

// Exactly one of path and error is meant: path when error is empty.
struct HeaderCase {
    const char* what;
    std::string header;
    std::string path;   // when it decodes
    std::string error;  // when it does not
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class PathFromHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PathFromHeader, DecodesOrSaysWhy)
{
    auto path = quiverly::files::path_from_header(GetParam().header);
    // The "(error) " prefix keeps a decoded path from ever comparing equal to an error message.
    std::string seen = path ? *path : "(error) " + path.error();
    EXPECT_EQ(seen, GetParam().error.empty() ? GetParam().path : "(error) " + GetParam().error);
}

// Raw control characters other than tab, DEL and raw non-ASCII bytes are refused before decoding,
// all with one message. The UTF-8 check runs on the decoded text, so its indices count decoded
// bytes: "/tmp/%C3%28.pdf" decodes to "/tmp/\xC3(.pdf", whose bad byte is at index 5.
INSTANTIATE_TEST_SUITE_P(Table, PathFromHeader,
    testing::Values(HeaderCase{"a Windows path", "C:%5CUsers%5C%C3%89mile%5Ca%20b%23.pdf", "C:\\Users\\\xC3\x89mile\\a b#.pdf", ""},
        HeaderCase{"a tab and a stray percent", "/tmp/a\tb 100%zz.pdf", "/tmp/a\tb 100%zz.pdf", ""},
        HeaderCase{"a control character", std::string("/tmp/a\x01.pdf"), "", "failed to convert header to a str"},
        HeaderCase{"a raw non-ASCII byte", std::string("/tmp/\xC3\xA9.pdf"), "", "failed to convert header to a str"},
        HeaderCase{"DEL", std::string("/tmp/\x7F"), "", "failed to convert header to a str"},
        HeaderCase{"invalid UTF-8 once decoded", "/tmp/%C3%28.pdf", "", "invalid utf-8 sequence of 1 bytes from index 5"},
        HeaderCase{"a cut-off sequence once decoded", "/tmp/%E2%82", "", "incomplete utf-8 byte sequence from index 5"}));

}  // namespace
