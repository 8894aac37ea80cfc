// The update feed client: asks the endpoints for the release document, decides whether it
// offers a newer version for this platform, and downloads and verifies the package.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "updater/config.hpp"
#include "updater/platform.hpp"
#include "updater/semver.hpp"
#include "updater/update.hpp"

namespace quiverly::updater {

struct ClientOptions {
    // A certificate-authority file to trust instead of the system's (test builds only).
    std::string ca_file;
    // A transfer that receives nothing for this long is given up, so a stalled server
    // cannot hold a pass (and the next ones) for ever.
    long stall_seconds = 300;
    // The release document must arrive whole within this time: a feed that trickles a byte
    // now and then would otherwise keep "Checking…" up for ever.
    long release_deadline_seconds = 60;
    // A package arriving slower than this many bytes a second, averaged over the window, is
    // given up.
    long package_min_rate = 1024;
    long package_rate_window_seconds = 60;
    std::uint64_t max_release_bytes = 16u << 20;
    std::uint64_t max_package_bytes = 512u << 20;
};

// Called for every piece of the package: its length and the Content-Length total, if any.
using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

inline constexpr std::string_view user_agent = "quiverly-updater/0.2.0";

class Client {
public:
    // Fails with the set-up texts: no endpoints, an endpoint that is not https, an
    // endpoint that is not a URL, a current version that is not SemVer.
    static std::expected<Client, std::string> create(UpdaterConfig config, std::string_view current_version, Target target, ClientOptions options = {});

    // Nothing when there is no newer version; a stop request ends the transfer.
    std::expected<std::optional<AvailableUpdate>, std::string> check_feed(std::stop_token stop = {}) const;

    // The package's bytes, verified against the configured public key.
    std::expected<std::vector<std::uint8_t>, std::string> download_package(const AvailableUpdate& update, const ChunkFn& on_chunk,
        std::stop_token stop = {}) const;

    const UpdaterConfig& config() const { return m_config; }

private:
    Client(UpdaterConfig config, Version current, Target target, ClientOptions options)
        : m_config(std::move(config)), m_current(std::move(current)), m_target(std::move(target)), m_options(std::move(options))
    {
    }

    UpdaterConfig m_config;
    Version m_current;
    Target m_target;
    ClientOptions m_options;
};

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long code);

}  // namespace quiverly::updater
