// The updater's configuration and the client's checks of it, with the release key compiled
// into the program compared against the committed public-key file.
#include <gtest/gtest.h>

#include "signing.hpp"
#include "updater/base64.hpp"
#include "updater/builtin.hpp"
#include "updater/config.hpp"
#include "updater/feed.hpp"
#include "updater/verify.hpp"

using namespace quiverly::updater;

TEST(Config, FlagsInBothSpellingsAndTheBuiltInKey)
{
    // camelCase keys; installMode and installerArgs inside "windows" become the top-level
    // install_mode and installer_args.
    auto camel = parse_config(R"({"endpoints":["https://h/latest.json"],"pubkey":"k","requireSignedVersion":true,"allowDowngrades":true,
        "windows":{"installMode":"passive","installerArgs":["/D=x"]}})");
    ASSERT_TRUE(camel) << camel.error();
    EXPECT_TRUE(camel->require_signed_version);
    EXPECT_TRUE(camel->allow_downgrades);
    EXPECT_EQ(camel->install_mode, InstallMode::Passive);
    EXPECT_EQ(camel->installer_args, std::vector<std::string>{"/D=x"});

    // Dashed spellings are accepted too; allowDowngrades left out stays false, and an empty
    // endpoints list still parses.
    auto dashed = parse_config(R"({"endpoints":[],"pubkey":"k","dangerous-insecure-transport-protocol":true,
        "dangerous-accept-invalid-certs":true,"dangerous-accept-invalid-hostnames":true,"require-signed-version":true})");
    ASSERT_TRUE(dashed) << dashed.error();
    EXPECT_TRUE(dashed->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(dashed->dangerous_accept_invalid_certs);
    EXPECT_TRUE(dashed->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(dashed->require_signed_version);
    EXPECT_FALSE(dashed->allow_downgrades);

    // The two spellings of one flag are the same field, so giving both is a duplicate, named in
    // camelCase; an unknown installMode is rejected.
    EXPECT_EQ(parse_config(R"({"pubkey":"k","allowDowngrades":true,"allow-downgrades":false})").error(), "duplicate field `allowDowngrades`");
    EXPECT_FALSE(parse_config(R"({"pubkey":"k","windows":{"installMode":"loud"}})"));

    // The release key compiled into the program is the committed public-key file.
    auto release = base64_decode(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjQ3QkFENTUyMDI4QzNBQwpSV1Nzd3lnZ1ZhMTdaQ2YwbGJzN0F2RFFjV2J4MTVGanJnUzZ5bHZDOWRlYnVJTWFhMTB3K21Jego=");
    // The Base64 text must decode and equal the public-key file in the source tree, so changing
    // either one alone fails here.
    ASSERT_TRUE(release);
    EXPECT_EQ(std::string(release->begin(), release->end()), quiverly::test::read_text(QUIVERLY_SOURCE "/src/updater/release-key.pub"));
}

TEST(ClientSetup, RefusesMissingAndInsecureEndpoints)
{
    Target target{"linux", "x86_64", ""};
    UpdaterConfig config;
    config.pubkey = "k";
    // No endpoints is refused before any scheme is looked at.
    EXPECT_EQ(Client::create(config, "0.2.0", target).error(), "Updater does not have any endpoints set.");
    config.endpoints = {"http://updates.example/latest.json"};
    EXPECT_EQ(Client::create(config, "0.2.0", target).error(), "The configured updater endpoint must use a secure protocol like `https`.");
    // The dangerous flag lifts the https requirement for endpoints.
    config.dangerous_insecure_transport_protocol = true;
    EXPECT_TRUE(Client::create(config, "0.2.0", target));
}

TEST(Config, TheBuiltInConfigurationRequiresTheSignedVersion)
{
    // Without it an old signed release announced as newer would install: replaying releases.
    auto config = parse_config(builtin_config_json());
    // builtin_config_json must parse and turn requireSignedVersion on.
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->require_signed_version);
    // With the rule on, a trusted comment without a version field fails, a differing version
    // fails, and a match passes with the announced v dropped.
    EXPECT_EQ(check_signed_version("timestamp:1\tfile:quiverly", "0.3.0", config->require_signed_version).error(),
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. Re-sign and re-publish "
        "this release, or disable `requireSignedVersion`.");
    EXPECT_FALSE(check_signed_version("timestamp:1\tversion:0.2.9", "0.3.0", config->require_signed_version));
    EXPECT_TRUE(check_signed_version("timestamp:1\tversion:0.3.0", "v0.3.0", config->require_signed_version));
}
