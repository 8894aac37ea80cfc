// Shared set-up of the feed and manager tests: a loopback feed and a client for it.
#pragma once

#include <string>

#include "loopback_server.hpp"
#include "signing.hpp"
#include "updater/feed.hpp"

namespace quiverly::test {

inline updater::ClientOptions test_client_options()
{
    updater::ClientOptions options;
    options.ca_file = QUIVERLY_FIXTURES "/updates/test-ca.pem";
    return options;
}

inline updater::UpdaterConfig feed_config(const LoopbackServer& server)
{
    updater::UpdaterConfig config;
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = public_key();
    return config;
}

inline const updater::Target linux_target{"linux", "x86_64", ""};

// A release document in per-platform form for this platform.
inline std::string release_json(const LoopbackServer& server, std::string_view version, const std::string& signature,
    std::string_view key = "linux-x86_64")
{
    return std::string(R"({"version":")") + std::string(version) + R"(","notes":"n","pub_date":"2025-06-01T12:00:00Z","platforms":{")" +
           std::string(key) + R"(":{"url":")" + server.url("/package") + R"(","signature":")" + signature + R"("}}})";
}

}  // namespace quiverly::test
