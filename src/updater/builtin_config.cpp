#include "updater/builtin.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "updater/base64.hpp"

// Set by the build: QUIVERLY_UPDATE_ENDPOINT, QUIVERLY_UPDATE_PUBKEY (or QUIVERLY_UPDATE_TEST_PUBKEY,
// a file holding the test key's text), QUIVERLY_UPDATE_CA_FILE,
// and QUIVERLY_UPDATE_ENDPOINT_FROM_ENV in a build made to test updates, whose endpoint (a
// loopback server started by the tests) is read from QUIVERLY_TEST_FEED_ENDPOINT.

namespace quiverly::updater {

std::string builtin_config_json()
{
    std::string endpoint = QUIVERLY_UPDATE_ENDPOINT;
#ifdef QUIVERLY_UPDATE_ENDPOINT_FROM_ENV
    if (const char* value = std::getenv("QUIVERLY_TEST_FEED_ENDPOINT"))
        endpoint = value;
#endif
    nlohmann::ordered_json config = {
        {"endpoints", {endpoint}},
#ifdef QUIVERLY_UPDATE_TEST_PUBKEY
        {"pubkey", base64_encode(std::string_view(
#include QUIVERLY_UPDATE_TEST_PUBKEY
                       ))},
#else
        {"pubkey", QUIVERLY_UPDATE_PUBKEY},
#endif
        // A package must be signed for the version the feed announces (its trusted comment
        // says "version:<v>"), so a feed can't pass an old signed release off as a new one.
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "quiet"}}},
    };
    return config.dump();
}

ClientOptions builtin_client_options()
{
    ClientOptions options;
    options.ca_file = QUIVERLY_UPDATE_CA_FILE;
    return options;
}

}  // namespace quiverly::updater
