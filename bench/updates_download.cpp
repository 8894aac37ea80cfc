// Downloading and verifying a 100 MB update package from a loopback HTTPS server, beside the
// curl command fetching the same file in the same run. Prints MB/s, median of the runs.
//   cmake --build build --target bench_updates && build/bench/bench_updates [MB] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "loopback_server.hpp"
#include "signing.hpp"
#include "updater/feed.hpp"
#include "updater/verify.hpp"

using namespace quiverly;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's CPU time: the verification's cost on a machine busy with other work.
double thread_cpu_seconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the CPU time of the calling thread. Seconds and
    // nanoseconds are joined into one double, so 2 s and 500000000 ns give 2.5.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // The package size in MB comes from the first argument (default 100), and the number of runs
    // from the second (default 5).
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const double size_mb = static_cast<double>(mb);

    // mb << 20 turns megabytes into bytes, so 100 gives 104857600. The package is filled 8 bytes
    // at a time from a fixed-seed generator, so every run of the benchmark gets the same content;
    // the size is a multiple of 8, so no bytes at the end stay zero.
    std::string package(mb << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
        std::uint64_t word = random();
        std::memcpy(package.data() + i, &word, 8);
    }
    // Signs the package together with metadata naming version 0.3.0, the version the update and
    // verify_package use below.
    std::string signature = test::sign(package, "timestamp:1\tversion:0.3.0");

    // The server runs in a process of its own, as a real one would: in this process its TLS
    // work would share OpenSSL's locks with the client's and slow both.
    int port_pipe[2];
    // port_pipe carries the server's port from the child to the parent. The child blocks reading
    // stop_pipe until the parent closes its write end, at which point the read returns 0.
    int stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0)
        return 1;
    pid_t server_pid = fork();
    // The child closes the pipe ends it doesn't use, so the parent's close is the last writer gone
    // and the child's read sees end of file. _exit avoids running the exit handlers and
    // destructors that were copied in by fork.
    if (server_pid == 0) {
        close(port_pipe[0]);
        close(stop_pipe[1]);
        test::LoopbackServer server;
        server.set("/package", test::Route{.body = package, .content_type = "application/octet-stream"});
        int port = server.port();
        if (write(port_pipe[1], &port, sizeof port) != sizeof port)
            _exit(1);
        char byte;
        while (read(stop_pipe[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(port_pipe[1]);
    close(stop_pipe[0]);
    int port = 0;
    // The parent blocks until the child reports its port; a short read ends the benchmark with
    // status 1.
    if (read(port_pipe[0], &port, sizeof port) != sizeof port)
        return 1;
    std::string url = "https://localhost:" + std::to_string(port) + "/package";

    updater::UpdaterConfig config;
    // The endpoint is used only to create the client; the update below is filled in by hand.
    config.endpoints = {"https://localhost:" + std::to_string(port) + "/latest.json"};
    config.pubkey = test::public_key();
    updater::ClientOptions options;
    // The client trusts the test CA, the same file that curl is given with --cacert.
    options.ca_file = QUIVERLY_FIXTURES "/updates/test-ca.pem";
    auto client = updater::Client::create(config, "0.2.0", updater::Target{"linux", "x86_64", ""}, options);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        return 1;
    }
    updater::AvailableUpdate update;
    update.version = update.version_text = "0.3.0";
    update.download_url = url;
    update.signature = signature;

    // Named after the pid so benchmarks running side by side don't share the file; it is removed
    // after each run.
    const std::string shm_file = "/dev/shm/quiverly-bench-package-" + std::to_string(getpid());
    std::vector<double> curl_s, curl_shm_s, transfer_s, total_s, verify_s, verify_cpu_s;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        int rc = test::run({"curl", "-sS", "--cacert", QUIVERLY_FIXTURES "/updates/test-ca.pem", "-o", "/dev/null", url});
        curl_s.push_back(seconds_since(start));
        // The same, kept whole in memory (a file in /dev/shm), as the updater keeps it.
        start = Clock::now();
        // The exit codes of the two curl commands are ORed together, so a failure in either makes
        // rc nonzero; it is checked once both have run.
        rc |= test::run({"curl", "-sS", "--cacert", QUIVERLY_FIXTURES "/updates/test-ca.pem", "-o", shm_file, url});
        curl_shm_s.push_back(seconds_since(start));
        std::remove(shm_file.c_str());
        if (rc != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", rc);
            return 1;
        }

        start = Clock::now();
        Clock::time_point last_chunk;
        // The progress callback only records when the latest chunk arrived. transfer_s therefore
        // ends at the last chunk, while total_s also includes whatever download_package does after
        // it, which the printout labels as verification.
        auto bytes = client->download_package(update, [&](std::size_t, std::optional<std::uint64_t>) { last_chunk = Clock::now(); });
        total_s.push_back(seconds_since(start));
        transfer_s.push_back(std::chrono::duration<double>(last_chunk - start).count());
        if (!bytes) {
            std::fprintf(stderr, "download failed: %s\n", bytes.error().c_str());
            return 1;
        }

        start = Clock::now();
        // Both wall time and this thread's CPU time are measured around verify_package alone.
        double cpu_start = thread_cpu_seconds();
        auto ok = updater::verify_package(*bytes, signature, config.pubkey, "0.3.0", false);
        verify_s.push_back(seconds_since(start));
        verify_cpu_s.push_back(thread_cpu_seconds() - cpu_start);
        if (!ok) {
            std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
            return 1;
        }
    }

    // Closing the write end makes the child's read return 0, so it exits; waitpid then reaps it.
    close(stop_pipe[1]);
    waitpid(server_pid, nullptr, 0);

    // Each rate is the size divided by the median time, so 100 MB with a 0.5 s median gives 200
    // MB/s.
    double curl = size_mb / median(curl_s);
    double curl_shm = size_mb / median(curl_shm_s);
    double transfer = size_mb / median(transfer_s);
    double total = size_mb / median(total_s);
    double verify = size_mb / median(verify_s);
    std::printf("update package: %zu MB from a loopback HTTPS server, median of %d\n", mb, runs);
    std::printf("  curl command (to /dev/null)          %8.1f MB/s\n", curl);
    std::printf("  curl command (to a file in /dev/shm) %8.1f MB/s\n", curl_shm);
    std::printf("  download_package, transfer only      %8.1f MB/s  (%.2f x curl)\n", transfer, transfer / curl);
    std::printf("  download_package, with verification  %8.1f MB/s  (%.2f x curl, %.2f x curl to /dev/shm)\n", total, total / curl, total / curl_shm);
    std::printf("  verify_package (BLAKE2b + Ed25519)   %8.1f MB/s  (%.1f MB/s of its thread's CPU time)\n", verify, size_mb / median(verify_cpu_s));
    return 0;
}
