// The feed client against a loopback HTTPS server with the tests' certificate authority.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "feed_support.hpp"

using namespace quiverly::updater;
using namespace quiverly::test;

namespace {

// Each test gets a fresh fixture and so a fresh LoopbackServer; the helpers below build clients
// against it and publish signed releases onto its routes.
class Feed : public testing::Test {
protected:
    // Defaults are the Linux target, current version 0.2.0 and the tests' client options, which
    // let the client trust the loopback server; NothingTravelsInTheClear shows a plain
    // ClientOptions failing. A failed create is recorded as a test failure carrying create's error
    // text.
    Client client(UpdaterConfig config, Target target = linux_target, std::string_view version = "0.2.0", ClientOptions options = test_client_options())
    {
        auto made = Client::create(std::move(config), version, std::move(target), std::move(options));
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return std::move(*made);
    }
    // Every call makes a new Client with the server's feed configuration, so tests can build one
    // per request.
    Client client() { return client(feed_config(server)); }
    // Serves a release document at /latest.json that announces the version and carries a signature
    // over package made with the given trusted comment, plus the package bytes at /package. A
    // later set of /package alone keeps the signature of the published bytes, which the tampering
    // tests rely on.
    void publish(std::string_view version, const std::string& package, std::string_view comment = "timestamp:1")
    {
        server.set("/latest.json", Route{.body = release_json(server, version, sign(package, comment))});
        server.set("/package", Route{.body = package, .content_type = "application/octet-stream"});
    }
    LoopbackServer server;
};

}  // namespace

// The leading v of "v0.2.0" is dropped before comparing, and "0.2.0-rc.1" is lower than the
// current 0.2.0 because a pre-release ranks below its release.
TEST_F(Feed, NoUpdateForEqualOrLowerVersionsOrStatus204)
{
    for (const char* version : {"0.2.0", "v0.2.0", "0.1.9", "0.2.0-rc.1"}) {
        publish(version, "MZ");
        // check_feed returns an expected holding an optional: an error is a failure, and an empty
        // optional means no update.
        auto found = client().check_feed();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found) << version;
    }
    // A 204 with an empty body reads as no update rather than as a failure.
    server.set("/latest.json", Route{.status = 204, .body = ""});
    auto none = client().check_feed();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    // Headers are read back by lowercase names; the User-Agent carries the current version given
    // to the client.
    auto headers = server.last_headers("/latest.json");
    EXPECT_EQ(headers["accept"], "application/json");
    EXPECT_EQ(headers["user-agent"], "quiverly-updater/0.2.0");
    // check_feed never fetches the package; only download_package does.
    EXPECT_EQ(server.hits("/package"), 0);
}

TEST_F(Feed, NewerVersionDownloadsAndVerifies)
{
    // 5000 bytes, so the total passed to the progress callback can be checked against the
    // announced length.
    std::string package(5000, 'q');
    publish("v0.3.0", package);
    auto found = client().check_feed();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    const AvailableUpdate& update = **found;
    // Published as "v0.3.0", the update reports "0.3.0", so the leading v is dropped here too.
    EXPECT_EQ(update.version, "0.3.0");
    EXPECT_EQ(update.current_version, "0.2.0");
    EXPECT_EQ(update.date, "2025-06-01T12:00:00Z");
    EXPECT_EQ(update.download_url, server.url("/package"));
    EXPECT_FALSE(update.relaunch);

    std::size_t received = 0;
    std::optional<std::uint64_t> total;
    // The callback gets each piece's byte count and the total if known; the counts must add up to
    // the 5000 package bytes.
    auto bytes = client().download_package(update, [&](std::size_t n, std::optional<std::uint64_t> t) {
        received += n;
        total = t;
    });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(server.last_headers("/package")["accept"], "application/octet-stream");
}

TEST_F(Feed, AllowDowngradesOffersLowerVersions)
{
    publish("0.1.0", "MZ");
    UpdaterConfig config = feed_config(server);
    // allow_downgrades makes 0.1.0 an update even though the client runs 0.2.0.
    config.allow_downgrades = true;
    auto found = client(config).check_feed();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "0.1.0");
}

TEST_F(Feed, FailuresCarryTheirTexts)
{
    server.set("/latest.json", Route{.status = 404, .body = "nope"});
    // A 404 from the only endpoint gives a generic text that does not carry the status.
    EXPECT_EQ(client().check_feed().error(), "Could not fetch a valid release JSON from the remote");

    // The object is never closed, so the JSON parser's "parse error" text comes through.
    server.set("/latest.json", Route{.body = "{\"version\": \"0.3.0\""});
    EXPECT_NE(client().check_feed().error().find("parse error"), std::string::npos);

    // A second endpoint is tried after a failing first one.
    UpdaterConfig two = feed_config(server);
    // /missing.json has no route set, so the first endpoint fails and the update is found at the
    // second.
    two.endpoints = {server.url("/missing.json"), server.url("/latest.json")};
    publish("0.3.0", "MZ");
    auto found = client(two).check_feed();
    ASSERT_TRUE(found && *found);

    // Equal version but no entry for this platform: the platform failure wins.
    server.set("/latest.json", Route{.body = release_json(server, "0.2.0", "c2ln", "darwin-aarch64")});
    // The text names the candidate keys for the Linux target, here only "linux-x86_64".
    EXPECT_EQ(client().check_feed().error(),
        "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");

    publish("0.3.0", "MZ");
    auto update = client().check_feed();
    ASSERT_TRUE(update && *update);
    // The package route is broken only after the update is found, so the failure comes from
    // download_package, with the status and its reason phrase.
    server.set("/package", Route{.status = 404, .body = "gone"});
    EXPECT_EQ(client().download_package(**update, [](auto, auto) {}).error(), "Download request failed with status: 404 Not Found");
}

TEST_F(Feed, SecondCandidateServesAnInstallerKindWithoutItsOwnEntry)
{
    publish("0.3.0", "MZ");  // only "linux-x86_64"
    // For an installer kind "deb" the candidates are "linux-x86_64-deb" then "linux-x86_64"; this
    // check finds only the second, the next one a document with only the first.
    auto found = client(feed_config(server), Target{"linux", "x86_64", "deb"}).check_feed();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    // No download follows, so only the platform key in this document matters.
    server.set("/latest.json", Route{.body = release_json(server, "0.3.0", "c2ln", "linux-x86_64-deb")});
    EXPECT_TRUE(*client(feed_config(server), Target{"linux", "x86_64", "deb"}).check_feed());
}

TEST_F(Feed, TamperedPackageFailsTheDownload)
{
    publish("0.3.0", "the real package");
    // Same length as the signed text, differing only in the last character, so the failure comes
    // from signature verification and not from the transfer.
    server.set("/package", Route{.body = "the real packagf", .content_type = "application/octet-stream"});
    auto update = client().check_feed();
    ASSERT_TRUE(update && *update);
    EXPECT_EQ(client().download_package(**update, [](auto, auto) {}).error(), "The signature verification failed");
}

// A package of some megabytes is hashed alongside its transfer a piece at a time, and what
// arrives after the last piece is hashed at its end: a change in its very last byte fails, with
// its length announced (the room taken at once) or not (the room grown, and moved, as it comes).
TEST_F(Feed, LargePackageIsVerifiedToItsLastByte)
{
    // 3 MiB plus 777 is 3,146,505 bytes: 76 full 40 KiB pieces of 40,960 bytes and a last one of
    // 33,545, so the end falls inside a piece. The pattern (i*131)>>7 makes the bytes vary along
    // the package.
    std::string package(3 * 1024 * 1024 + 777, '\0');
    for (std::size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>((i * 131) >> 7);
    std::string tampered = package;
    // Flips the low bit of the last byte; the length stays the same.
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    // "auto" has the server announce a Content-Length; an empty optional leaves it out, so the
    // body ends when the connection closes.
    for (std::optional<std::string> length : {std::optional<std::string>("auto"), std::optional<std::string>()}) {
        SCOPED_TRACE(length ? "with Content-Length" : "ended by closing");
        // Published on each pass, since publish resets /package to the untampered bytes and signs
        // them.
        publish("0.3.0", package);
        auto update = client().check_feed();
        ASSERT_TRUE(update && *update);
        server.set("/package", Route{.body = package, .content_type = "application/octet-stream", .content_length = length, .chunk = 40 * 1024});
        auto bytes = client().download_package(**update, [](auto, auto) {});
        ASSERT_TRUE(bytes) << bytes.error();
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print both 3 MB strings.
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == package);
        server.set("/package", Route{.body = tampered, .content_type = "application/octet-stream", .content_length = length, .chunk = 40 * 1024});
        auto failed = client().download_package(**update, [](auto, auto) {});
        // Asserted first because error() may only be read from a failed result.
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "The signature verification failed");
    }
}

TEST_F(Feed, NothingTravelsInTheClear)
{
    // A package URL over plain HTTP, and a redirect from HTTPS to HTTP, are both refused.
    std::string sig = sign("MZ", "timestamp:1");
    // A hand-built single-form document with an http package URL and a valid signature for "MZ",
    // so only the URL's scheme is refused, already at check time.
    server.set("/latest.json", Route{.body = R"({"version":"0.3.0","url":"http://localhost:)" + std::to_string(server.port()) +
                                               R"(/package","signature":")" + sig + R"("})"});
    EXPECT_EQ(client().check_feed().error(), "The update package URL must use a secure protocol like `https`.");

    publish("0.3.0", "MZ");
    // The package answers with a redirect to an http URL on the same server.
    server.set("/package", Route{.status = 302, .body = "", .location = "http://localhost:" + std::to_string(server.port()) + "/plain"});
    auto update = client().check_feed();
    ASSERT_TRUE(update && *update);
    auto bytes = client().download_package(**update, [](auto, auto) {});
    ASSERT_FALSE(bytes);
    // No hit on /plain shows the redirect was never followed, not merely that its answer was
    // rejected.
    EXPECT_EQ(server.hits("/plain"), 0);

    // The server's certificate must chain to a trusted authority: without the tests'
    // authority the loopback server is a stranger.
    auto stranger = client(feed_config(server), linux_target, "0.2.0", ClientOptions{}).check_feed();
    // A plain ClientOptions lacks the tests' authority; the transport's text is generic, so only a
    // part of it is checked.
    ASSERT_FALSE(stranger);
    EXPECT_NE(stranger.error().find("error sending request for url"), std::string::npos) << stranger.error();
}

TEST_F(Feed, StalledTransferIsGivenUp)
{
    // The server announces 100 bytes, sends only "{}" and then holds the connection without
    // sending more.
    server.set("/latest.json", Route{.body = "{}", .content_length = "100", .stall = true});
    ClientOptions options = test_client_options();
    options.stall_seconds = 1;
    auto start = std::chrono::steady_clock::now();
    auto found = client(feed_config(server), linux_target, "0.2.0", options).check_feed();
    ASSERT_FALSE(found);
    // The 30 second bound is loose so a loaded machine still passes, while a transfer never given
    // up would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(Feed, StopRequestEndsATransfer)
{
    server.set("/latest.json", Route{.body = "{}", .content_length = "100", .stall = true});
    std::stop_source stop;
    std::thread stopper([&] {
        // Waits until the request has reached the server, so the stop lands during the stalled
        // transfer and not before it starts.
        while (server.hits("/latest.json") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });
    auto found = client().check_feed(stop.get_token());
    // Joined before the asserts, so the thread, which holds stop and server by reference, never
    // outlives them, and a failed assert cannot leave a joinable thread to be destroyed.
    stopper.join();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("stopped"), std::string::npos) << found.error();
}

// A feed that trickles a byte now and then never stalls, so only overall limits end it:
// the release document has a deadline, the package a minimum rate.
TEST_F(Feed, TricklingFeedsEndThePassWithTheirTexts)
{
    // The release document must arrive within 2 seconds; the package must average at least 1024
    // bytes a second over 2-second windows.
    ClientOptions options = test_client_options();
    options.release_deadline_seconds = 2;
    options.package_min_rate = 1024;
    options.package_rate_window_seconds = 2;

    publish("0.3.0", std::string(4096, 'x'));
    // 202 bytes at one per 50 ms take about 10 seconds, well past the 2-second deadline.
    server.set("/latest.json", Route{.body = std::string(200, ' ') + "{}", .trickle = std::chrono::milliseconds(50)});
    auto start = std::chrono::steady_clock::now();
    auto found = client(feed_config(server), linux_target, "0.2.0", options).check_feed();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "The update feed (" + server.url("/latest.json") + ") did not send its release document within 2 seconds.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Republished so /latest.json answers at once again; only the package route trickles below.
    publish("0.3.0", std::string(4096, 'x'));
    auto update = client(feed_config(server), linux_target, "0.2.0", options).check_feed();
    ASSERT_TRUE(update && *update);
    // 4096 bytes at one per 20 ms is 50 bytes a second and would take about 82 seconds, far under
    // the 1024 bytes a second required.
    server.set("/package", Route{.body = std::string(4096, 'x'), .content_type = "application/octet-stream", .trickle = std::chrono::milliseconds(20)});
    auto bytes = client(feed_config(server), linux_target, "0.2.0", options).download_package(**update, [](auto, auto) {});
    ASSERT_FALSE(bytes);
    // The text gives the 1024-byte minimum as 1 KB/s and the window in seconds, together with the
    // request URL.
    EXPECT_EQ(bytes.error(), "The update download (" + server.url("/package") + ") was slower than 1 KB/s for 2 seconds and was given up.");
}
