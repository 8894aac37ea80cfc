// The host's part of a certificate signature: a prepared file's byte ranges digested and signed
// (RSA 2048 and P-256), the signature written into its hole. Prints the median of the runs.
// Usage: bench_signing PREPARED.pdf [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "test_identities.hpp"

using namespace quiverly::signing;

// For each key kind, it makes one test identity and then, in every run, times two steps apart:
// opening the .p12 identity and signing a fresh copy of the prepared file.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_signing PREPARED.pdf [runs]\n");
        return 2;
    }
    auto prepared = test_support::read_bytes(argv[1]);
    // There is always at least one run, so the median's index exists; "0" or a non-numeric count
    // gives 1, because atoi returns 0 for it. The default is 5.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The current time, in whole seconds since the Unix epoch, is taken once and given to every
    // Identity::open.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto key : {test_support::KeyKind::Rsa, test_support::KeyKind::Ec}) {
        test_support::IdentitySpec spec;
        spec.key = key;
        auto p12 = test_support::make_identity(spec, "bench");
        std::vector<double> opens, signs;
        for (int i = 0; i < runs; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            auto identity = Identity::open(p12, "bench", "bench.p12", now);
            auto t1 = std::chrono::steady_clock::now();
            if (!identity) {
                std::fprintf(stderr, "%s\n", identity.error().message.c_str());
                return 1;
            }
            // A new copy is made each run because sign_prepared writes the signature into the
            // bytes it is given. The copy is taken before t2, so copying isn't counted as signing
            // time.
            auto bytes = prepared;
            auto t2 = std::chrono::steady_clock::now();
            if (auto signed_ = sign_prepared(bytes, *identity); !signed_) {
                std::fprintf(stderr, "%s\n", signed_.error().c_str());
                return 1;
            }
            auto t3 = std::chrono::steady_clock::now();
            opens.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            signs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        }
        std::sort(opens.begin(), opens.end());
        std::sort(signs.begin(), signs.end());
        // Medians taken at index size / 2 of the sorted times; bytes is the prepared file's size.
        std::printf("%s open_ms=%.1f sign_ms=%.1f bytes=%zu\n", key == test_support::KeyKind::Rsa ? "rsa2048" : "p256", opens[opens.size() / 2],
                    signs[signs.size() / 2], prepared.size());
    }
    return 0;
}
