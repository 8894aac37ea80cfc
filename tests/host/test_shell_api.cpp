/*
 * Checks the shell's helpers for page requests. These cover looking up headers and deciding
 * whether a call comes from the app's own page. They also cover reading named arguments from a
 * request's JSON body, each error naming the argument and the command, and decoding dialog
 * arguments and choosing where an open dialog starts. Page paths, window titles and a streamed
 * request body are checked too. The last test covers SecretArgs, a small parser for a flat JSON
 * object, against well-formed and malformed text.
 */
#include <gtest/gtest.h>
#include <set>

#include "shell/secret_args.hpp"
#include "shell/shell.hpp"

#include <thread>

using namespace quiverly::shell;

// find returns a pointer, null when no name matches. A name must match in full: "pat" is not found
// as a prefix of "Path".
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

// The errors follow one pattern: "invalid args `name` for command `command`: reason". A body held
// as Bytes rather than Json fails every named argument with the "must be a JSON object" reason.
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

TEST(NamedArguments, PathsWithANulCharacterAreRefused)
{
    Request request;
    request.command = "read_file";
    // The string is built with an explicit length of 7 so the NUL and the "x" after it stay in the
    // value. A plain C string would end at "a.pdf".
    request.body = Json{{"path", std::string("a.pdf\0x", 7)}};
    EXPECT_EQ(path_arg(request, "path").error(), "invalid args `path` for command `read_file`: a path can't contain a NUL character");
    request.body = Json{{"path", "/tmp/a.pdf"}};
    EXPECT_EQ(path_arg(request, "path"), "/tmp/a.pdf");
}

// A null value counts as absent for defaultPath, filters and multiple. Each filter must be an
// object with a string name and a list of string extensions, and the message names the kind of
// element that failed.
TEST(DialogArguments, DecodeOrNameTheArgument)
{
    struct Case {
        Json args;
        std::string error;  // empty: decodes
    } cases[] = {
        {Json::object(), ""},
        {{{"defaultPath", nullptr}, {"filters", nullptr}}, ""},
        {{{"defaultPath", "/home/a/x-signed.pdf"}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}}, ""},
        {{{"defaultPath", 5}}, "invalid args `defaultPath` for command `save_dialog`: invalid type: number, expected a string"},
        {{{"defaultPath", std::string("a\0b", 3)}}, "invalid args `defaultPath` for command `save_dialog`: a path can't contain a NUL character"},
        {{{"filters", "pdf"}}, "invalid args `filters` for command `save_dialog`: invalid type: string, expected a list of {name, extensions}"},
        {{{"filters", {1}}}, "invalid args `filters` for command `save_dialog`: a filter of type number, expected a list of {name, extensions}"},
        {{{"filters", {{{"name", 1}, {"extensions", {"pdf"}}}}}},
            "invalid args `filters` for command `save_dialog`: a filter name of type number, expected a list of {name, extensions}"},
        {{{"filters", {{{"name", "PDF"}}}}}, "invalid args `filters` for command `save_dialog`: a filter without a list of extensions, expected a list of {name, extensions}"},
        {{{"filters", {{{"name", "PDF"}, {"extensions", {"pdf", false}}}}}},
            "invalid args `filters` for command `save_dialog`: an extension of type boolean, expected a list of {name, extensions}"},
        {{{"multiple", true}}, ""},
        {{{"multiple", nullptr}}, ""},
        {{{"multiple", "yes"}}, "invalid args `multiple` for command `save_dialog`: invalid type: string, expected a boolean"},
    };
    for (const auto& c : cases) {
        Request request;
        request.command = "save_dialog";
        request.body = c.args;
        auto decoded = dialog_args(request);
        if (c.error.empty())
            EXPECT_TRUE(decoded) << c.args.dump() << ": " << decoded.error();
        else
            EXPECT_EQ(decoded ? std::string("(decoded)") : decoded.error(), c.error) << c.args.dump();
    }

    Request request;
    request.command = "open_dialog";
    // The second filter has no name and gets "Files". Extensions are kept as given, both cases
    // included. multiple is false when absent.
    request.body = Json{{"defaultPath", "/a/b.pdf"}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf", "PDF"}}}, {{"extensions", Json::array()}}}}};
    auto decoded = dialog_args(request);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->default_path, "/a/b.pdf");
    ASSERT_EQ(decoded->filters.size(), 2u);
    EXPECT_EQ(decoded->filters[0].name, "PDF");
    EXPECT_EQ(decoded->filters[0].extensions, (std::vector<std::string>{"pdf", "PDF"}));
    EXPECT_EQ(decoded->filters[1].name, "Files");
    EXPECT_FALSE(decoded->multiple);
    request.body = Json{{"multiple", true}};
    EXPECT_TRUE(dialog_args(request)->multiple);
}

TEST(OpenDialogFolder, TheDocumentsFolderThenTheUsersDocumentsThenHome)
{
    // is_folder answers only for the paths in this set. The start is the document's folder if it
    // exists, otherwise the desktop's documents folder if that exists, otherwise home. A bare
    // "Letter.pdf" has no folder to use, and an empty documents name counts as none.
    const std::set<std::string> folders{"/", "/home/ann", "/home/ann/Documents", "/home/ann/letters"};
    auto is_folder = [&](const std::string& path) { return folders.contains(path); };
    const std::optional<std::string> documents = "/home/ann/Documents";
    struct Case {
        std::optional<std::string> document, documents;
        std::string start;
    } cases[] = {
        {"/home/ann/letters/Letter.pdf", documents, "/home/ann/letters"},
        {"/Letter.pdf", documents, "/"},
        // The document's folder is gone (moved, unmounted), or the document has no path.
        {"/mnt/usb/Letter.pdf", documents, "/home/ann/Documents"},
        {std::nullopt, documents, "/home/ann/Documents"},
        {"Letter.pdf", documents, "/home/ann/Documents"},
        // No documents folder named by the desktop, or named but not there.
        {std::nullopt, std::nullopt, "/home/ann"},
        {std::nullopt, "/home/ann/Dokumente", "/home/ann"},
        {std::nullopt, "", "/home/ann"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_dialog_folder(c.document, c.documents, "/home/ann", is_folder), c.start) << c.document.value_or("(none)");
}

TEST(PagePath, UsableOnlyWhenItIsText)
{
    // Valid UTF-8 comes back unchanged. Otherwise the error shows the path with one U+FFFD per bad
    // byte: three for the surrogate's three bytes, four for the four-byte sequence past U+10FFFF.
    EXPECT_EQ(page_path("/home/ann/été €.pdf"), "/home/ann/été €.pdf");
    struct Case {
        std::string path, shown;
    } cases[] = {
        {"/tmp/caf\xe9.pdf", "/tmp/caf\uFFFD.pdf"},
        {"/tmp/\xc3", "/tmp/\uFFFD"},
        {"/tmp/\xed\xa0\x80.pdf", "/tmp/\uFFFD\uFFFD\uFFFD.pdf"},  // a UTF-16 surrogate
        {"/tmp/\xf4\x90\x80\x80", "/tmp/\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_path(c.path).error(), c.shown + ": the file name isn't valid UTF-8, which Quiverly can't use; rename the file and try again");
}

TEST(BodyStream, HandsOnChunksInOrderAcrossThreadsThenTheEndOrTheFailure)
{
    // The text is held by a shared_ptr inside the chunk, so the span over its bytes stays valid
    // for as long as the chunk lives.
    auto chunk = [](std::string text) {
        auto owned = std::make_shared<std::string>(std::move(text));
        return BodyChunk(owned, std::span(reinterpret_cast<const std::uint8_t*>(owned->data()), owned->size()));
    };
    BodyStream stream;
    std::thread shell([&] {
        for (const char* piece : {"one ", "two ", "three"})
            stream.push(chunk(piece));
        stream.end();
    });
    // rest() waits on this thread while the other pushes, then joins the chunks in push order once
    // end() is called. After that, next() gives nullopt.
    EXPECT_EQ(stream.rest(), (Bytes{'o', 'n', 'e', ' ', 't', 'w', 'o', ' ', 't', 'h', 'r', 'e', 'e'}));
    shell.join();
    EXPECT_EQ(stream.next(), std::nullopt);

    BodyStream failing;
    failing.push(chunk("part"));
    // Once fail() is called, next() and rest() report the failure, although "part" was pushed
    // before it. The chunk pushed after the failure is never returned.
    failing.fail("could not read the request: gone");
    failing.push(chunk("late"));
    EXPECT_EQ(failing.next().error(), "could not read the request: gone");
    EXPECT_EQ(failing.rest().error(), "could not read the request: gone");
}

TEST(WindowTitle, FollowsThePageWithinBounds)
{
    using quiverly::shell::window_title;
    // An empty page title falls back to the given name.
    EXPECT_EQ(window_title("", "Quiverly"), "Quiverly");
    EXPECT_EQ(window_title("\xE2\x80\xA2 Letter.pdf \xE2\x80\x94 Quiverly", "Quiverly"), "\xE2\x80\xA2 Letter.pdf \xE2\x80\x94 Quiverly");
    // Newline, tab and DEL each become one space.
    EXPECT_EQ(window_title("a\nb\tc\x7f", "Quiverly"), "a b c ");
    // 199 ASCII bytes then a three-byte character: the cut falls inside it and goes back before it.
    std::string long_title(199, 'x');
    long_title += "\xE2\x80\x94tail";
    // A title over the limit is cut whole characters back, with nothing added in place of the cut.
    EXPECT_EQ(window_title(long_title, "Quiverly"), std::string(199, 'x'));
}

// The arguments of a command carrying a password, read without a general parser.
TEST(SecretArgs, DecodesAFlatObjectAndRefusesEverythingElse)
{
    auto parse = [](std::string_view text) {
        // Hands the text to SecretArgs as raw bytes.
        return quiverly::shell::SecretArgs::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    auto value = [](const quiverly::shell::SecretArgs& args, std::string_view name) {
        // For a string member this is its decoded text. For any other member it is the value's
        // text as written ("12.5e3", "true", "null"). "(none)" means no member has that name.
        const auto* found = args.find(name);
        return found ? std::string(found->begin(), found->end()) : std::string("(none)");
    };
    auto args = parse(R"( { "path" : "/a\"b\\c\/d.p12", "password": "\u00e9\ud83d\ude00\n\t x", "n": 12.5e3, "ok": true, "none": null } )");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->text("path"), "/a\"b\\c/d.p12");
    EXPECT_EQ(value(*args, "password"), "\xc3\xa9\xf0\x9f\x98\x80\n\t x");
    EXPECT_EQ(value(*args, "n"), "12.5e3");
    // text() gives a value only for string members.
    EXPECT_EQ(args->text("n"), std::nullopt) << "not a string";
    EXPECT_EQ(value(*args, "ok"), "true");
    EXPECT_EQ(value(*args, "none"), "null");
    EXPECT_EQ(value(*args, "missing"), "(none)");
    EXPECT_TRUE(parse("{}"));

    for (std::string_view bad : {
             R"()", R"([])", R"({"a": {"b": 1}})", R"({"a": [1]})", R"({"a": "x"} {"b": "y"})", R"({"a": "x",})", R"({"a" "x"})",
             R"({"a": "x)", R"({"a": "\q"})", R"({"a": "\ud83d"})", R"({"a": "\ude00"})", R"({"a": "\u12"})", "{\"a\": \"tab\there\"}",
             R"({"a": "x", "a": "y"})", R"({a: "x"})", R"({"a": })",
         }) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}
