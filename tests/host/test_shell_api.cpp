#include <gtest/gtest.h>

#include "shell/shell.hpp"

using namespace quiverly::shell;

TEST(Headers, NamesMatchWithoutRegardToCase)
{
    Headers headers;
    headers.set("Path", "/a");
    headers.set("content-type", "application/octet-stream");
    ASSERT_NE(headers.find("path"), nullptr);
    EXPECT_EQ(*headers.find("PATH"), "/a");
    EXPECT_EQ(*headers.find("Content-Type"), "application/octet-stream");
    EXPECT_EQ(headers.find("pat"), nullptr);
}

TEST(CallIsTrusted, OnlyTheAppsOwnPage)
{
    struct Case {
        const char* view;
        const char* origin;
        bool trusted;
    } cases[] = {
        {"app://localhost/index.html", nullptr, true},
        {"app://localhost/", "app://localhost", true},
        {"app://localhost/index.html", "null", false},
        {"app://localhost/index.html", "https://example.com", false},
        {"app://localhost.evil/index.html", nullptr, false},
        {"app://localhost", nullptr, false},
        {"https://example.com/", nullptr, false},
        {"about:blank", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call_is_trusted(c.view, c.origin), c.trusted) << c.view << " / " << (c.origin ? c.origin : "(none)");
}

TEST(NamedArguments, DecodeOrNameTheArgumentAndCommand)
{
    Request request;
    request.command = "match_font";
    request.body = Json{{"family", "Arial"}, {"bold", true}};
    EXPECT_EQ(string_arg(request, "family"), "Arial");
    EXPECT_EQ(bool_arg(request, "bold"), true);
    EXPECT_EQ(bool_arg(request, "italic").error(), "invalid args `italic` for command `match_font`: missing required key italic");
    EXPECT_EQ(string_arg(request, "bold").error(), "invalid args `bold` for command `match_font`: invalid type: boolean, expected a string");

    request.body = Bytes{1, 2};
    EXPECT_EQ(string_arg(request, "family").error(), "invalid args `family` for command `match_font`: command arguments must be a JSON object");
}
