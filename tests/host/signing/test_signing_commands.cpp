// The signing commands as the page calls them: an identity opened by path and password, held
// in the host under a token, used by one signing and let go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/signing_commands.hpp"
#include "signing/prepared.hpp"
#include "test_identities.hpp"

namespace quiverly {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

shell::Request json_request(std::string command, shell::Json args)
{
    return shell::Request{std::move(command), std::move(args), {}};
}

shell::Request sign_request(const std::string& token, const std::filesystem::path& path, std::vector<std::uint8_t> bytes)
{
    shell::Request request{"sign_pdf", shell::Bytes(std::move(bytes)), {}};
    request.headers.set("identity", token);
    request.headers.set("path", path.string());
    return request;
}

std::string error_of(const shell::Reply& reply)
{
    const auto* error = std::get_if<shell::ErrorReply>(&reply);
    return error != nullptr ? error->message : "";
}

struct SigningCommandsTest : Test {
    TempDir dir;
    SigningCommands commands;
    std::filesystem::path p12 = dir.path / "work id.p12";

    void SetUp() override { write_bytes(p12, make_identity({}, "correct horse")); }

    std::string open(const std::string& password)
    {
        auto request = json_request("open_identity", {{"path", p12.string()}, {"password", password}});
        auto reply = commands.run(request);
        const auto* json = std::get_if<shell::JsonReply>(&reply);
        if (json == nullptr)
            return "";
        EXPECT_EQ(json->value["name"], "Test Signer");
        return json->value["token"].get<std::string>();
    }
};

TEST_F(SigningCommandsTest, SignsOnceAndLetsTheIdentityGo)
{
    std::string token = open("correct horse");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(commands.held(), 1u);
    auto out = dir.path / "contract-signed.pdf";
    auto request = sign_request(token, out, prepared_pdf());
    ASSERT_EQ(error_of(commands.run(request)), "");
    EXPECT_EQ(commands.held(), 0u);
    auto written = read_bytes(out);
    std::string text(written.begin(), written.end());
    EXPECT_THAT(text, Not(HasSubstr(std::string(signing::byte_range_placeholder))));
    EXPECT_THAT(text, HasSubstr("/ByteRange [0 "));

    // The same token signs no second file: the next save asks for the password again.
    auto again = sign_request(token, dir.path / "second.pdf", prepared_pdf());
    EXPECT_EQ(error_of(commands.run(again)), "The certificate is no longer open; choose it again to sign.");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "second.pdf"));
}

TEST_F(SigningCommandsTest, MeasuresTheSignatureItWillMakeAndKeepsTheIdentity)
{
    std::string token = open("correct horse");
    auto measure = json_request("signature_size", {{"token", token}});
    auto reply = commands.run(measure);
    const auto* json = std::get_if<shell::JsonReply>(&reply);
    ASSERT_NE(json, nullptr) << error_of(reply);
    std::size_t bytes = json->value["bytes"].get<std::size_t>();
    EXPECT_GT(bytes, 500u);
    EXPECT_EQ(commands.held(), 1u);

    // A hole a little smaller than measured is refused; one a little larger takes it.
    auto small = sign_request(token, dir.path / "small.pdf", prepared_pdf(bytes - 16));
    EXPECT_THAT(error_of(commands.run(small)), HasSubstr("doesn't fit the room prepared for it"));
    std::string again = open("correct horse");
    auto fits = sign_request(again, dir.path / "fits.pdf", prepared_pdf(bytes + 16));
    EXPECT_EQ(error_of(commands.run(fits)), "");

    auto gone = json_request("signature_size", {{"token", token}});
    EXPECT_EQ(error_of(commands.run(gone)), "The certificate is no longer open; choose it again to sign.");
}

TEST_F(SigningCommandsTest, AFailedSigningWritesNothingAndStillLetsGo)
{
    std::string token = open("correct horse");
    auto out = dir.path / "out.pdf";
    write_bytes(out, {'o', 'l', 'd'});
    auto unprepared = prepared_pdf();
    std::string text(unprepared.begin(), unprepared.end());
    text.replace(text.find("/Contents <"), 11, "/Contents (");
    auto request = sign_request(token, out, {text.begin(), text.end()});
    EXPECT_EQ(error_of(commands.run(request)), "The file to sign has no place prepared for the signature.");
    EXPECT_EQ(read_bytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(commands.held(), 0u);
}

TEST_F(SigningCommandsTest, WrongPasswordIsToldAndWipedFromTheRequest)
{
    auto request = json_request("open_identity", {{"path", p12.string()}, {"password", "tr0ub4dor"}});
    EXPECT_EQ(error_of(commands.run(request)), "That password doesn't open work id.p12.");
    EXPECT_EQ(std::get<shell::Json>(request.body)["password"], "");
    EXPECT_EQ(commands.held(), 0u);

    auto right = json_request("open_identity", {{"path", p12.string()}, {"password", "correct horse"}});
    ASSERT_EQ(error_of(commands.run(right)), "");
    EXPECT_EQ(std::get<shell::Json>(right.body)["password"], "");
}

TEST_F(SigningCommandsTest, CloseLetsGoAndBadFilesAreNamed)
{
    std::string token = open("correct horse");
    auto close = json_request("close_identity", {{"token", token}});
    EXPECT_EQ(error_of(commands.run(close)), "");
    EXPECT_EQ(commands.held(), 0u);

    struct Case {
        std::filesystem::path path;
        const char* message;
    };
    write_bytes(dir.path / "big.pfx", std::vector<std::uint8_t>(signing::max_identity_file_size + 1));
    const Case cases[] = {
        {dir.path / "missing.p12", "Couldn't read missing.p12: "},
        {dir.path / "big.pfx", "big.pfx is too large to be a certificate file."},
        {dir.path, "Couldn't read "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto request = json_request("open_identity", {{"path", c.path.string()}, {"password", "x"}});
        EXPECT_THAT(error_of(commands.run(request)), StartsWith(c.message));
    }
}

}  // namespace
}  // namespace quiverly
