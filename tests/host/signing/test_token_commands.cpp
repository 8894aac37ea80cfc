// The chooser's commands as the page calls them: list, open a card's key, log in (a wrong PIN
// first), sign a file through the signing commands, and let the key go; PINs wiped from the
// requests that carried them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/signing_commands.hpp"
#include "lib/token_commands.hpp"
#include "soft_token.hpp"
#include "test_identities.hpp"

namespace quiverly {
namespace {

using namespace ::testing;
using namespace quiverly::signing::test_support;

shell::Request json_request(std::string command, shell::Json args)
{
    return shell::Request{std::move(command), std::move(args), {}};
}

std::string error_of(const shell::Reply& reply)
{
    const auto* error = std::get_if<shell::ErrorReply>(&reply);
    return error != nullptr ? error->message : "";
}

// Returns the reply's JSON, or an empty Json after a failed expectation, so the test carries on
// instead of throwing on std::get.
shell::Json json_of(const shell::Reply& reply)
{
    const auto* json = std::get_if<shell::JsonReply>(&reply);
    EXPECT_NE(json, nullptr) << error_of(reply);
    return json != nullptr ? json->value : shell::Json();
}

class TokenCommandsTest : public Test {
protected:
    // A single software token is shared by every test in the suite. It holds one RSA identity and
    // its CA, beside a driver entry whose library doesn't exist.
    static void SetUpTestSuite()
    {
        soft = std::make_unique<SoftTokens>();
        soft->add_token("Work Card");
        IdentitySpec spec;
        spec.common_name = "Walt Worker";
        spec.key = KeyKind::Rsa;
        soft->import("Work Card", spec);
        soft->import_ca("Work Card");
        soft->add_module("vendor-driver", "/nonexistent/libvendor.so");
    }
    static void TearDownTestSuite() { soft.reset(); }

    // The NSS database path points nowhere, so only the soft token's certificates are listed.
    signing::Tokens::Options options() const
    {
        signing::Tokens::Options options;
        options.module_folders = {soft->modules};
        options.nss_database = soft->dir.path / "no-nss";
        return options;
    }

    shell::Reply run(const std::string& command, shell::Json args) 
    {
        auto request = json_request(command, std::move(args));
        return tokens.run(request);
    }

    static inline std::unique_ptr<SoftTokens> soft;
    // signing is declared before tokens, so it is already built when tokens gets a reference to
    // it.
    SigningCommands signing;
    TokenCommands tokens{signing, options()};
    TempDir dir;
};

TEST_F(TokenCommandsTest, ChooseLogInSignAndLetGo)
{
    shell::Json listing = json_of(run("list_certificates", shell::Json::object()));
    ASSERT_EQ(listing["certificates"].size(), 1u);
    const shell::Json& walt = listing["certificates"][0];
    EXPECT_EQ(walt["name"], "Walt Worker");
    EXPECT_EQ(walt["issuer"], "Quiverly Test CA");
    EXPECT_EQ(walt["location"], "Work Card");
    EXPECT_EQ(walt["reason"], "");
    // notAfter comes as an ISO 8601 UTC date-time.
    EXPECT_THAT(walt["notAfter"].get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*Z"));
    // The driver that failed to load is named in failures, while the working token is still
    // listed.
    EXPECT_EQ(listing["failures"], shell::Json::array({"The card driver vendor-driver couldn't be loaded."}));

    shell::Json opened = json_of(run("open_token_key", {{"id", walt["id"]}}));
    EXPECT_EQ(opened["label"], "Work Card");
    EXPECT_EQ(opened["needsPin"], true);
    EXPECT_EQ(opened["pinPad"], false);
    std::string key = opened["key"];
    EXPECT_EQ(tokens.open_keys(), 1u);

    // The PIN leaves the request as soon as it is read, right or wrong.
    auto wrong = json_request("token_login", {{"key", key}, {"pin", "4321"}});
    EXPECT_EQ(error_of(tokens.run(wrong)), "That PIN wasn't accepted.");
    // The pin field stays in the body but is emptied once the command has read it, even when the
    // PIN was wrong.
    EXPECT_EQ(std::get<shell::Json>(wrong.body)["pin"], "");
    auto right = json_request("token_login", {{"key", key}, {"pin", user_pin}});
    shell::Json logged_in = json_of(tokens.run(right));
    EXPECT_EQ(std::get<shell::Json>(right.body)["pin"], "");
    EXPECT_EQ(logged_in["name"], "Walt Worker");
    EXPECT_EQ(logged_in["alwaysAuthenticate"], false);
    // Logging in hands an identity to the signing commands, which hold it like one opened from a
    // file.
    EXPECT_EQ(signing.held(), 1u);

    shell::Request sign{"sign_pdf", shell::Bytes(prepared_pdf()), {}};
    // sign_pdf takes the identity token from token_login in its identity header, just as it does
    // for a file identity.
    sign.headers.set("identity", logged_in["identity"].get<std::string>());
    sign.headers.set("path", (dir.path / "signed.pdf").string());
    ASSERT_EQ(error_of(signing.run(sign)), "");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "signed.pdf"));
    // The signing let go of the identity the login had handed over.
    EXPECT_EQ(signing.held(), 0u);

    EXPECT_EQ(error_of(run("close_token_key", {{"key", key}})), "");
    EXPECT_EQ(tokens.open_keys(), 0u);
    // Once the key is closed, its handle no longer logs in.
    EXPECT_THAT(error_of(run("token_login", {{"key", key}, {"pin", user_pin}})), HasSubstr("no longer open"));
}

TEST_F(TokenCommandsTest, BadRequestsAreAnsweredNotThrown)
{
    // Each unknown or malformed request gets an error reply instead of an exception, and none of
    // them leaves a key open.
    EXPECT_THAT(error_of(run("open_token_key", {{"id", "nothing-listed"}})), HasSubstr("look again"));
    EXPECT_NE(error_of(run("open_token_key", {{"id", 7}})), "");
    EXPECT_NE(error_of(run("token_login", shell::Json::object())), "");
    EXPECT_NE(error_of(run("token_signature_pin", {{"key", "unknown"}, {"pin", "1"}})), "");
    EXPECT_EQ(tokens.open_keys(), 0u);
}

}  // namespace
}  // namespace quiverly
