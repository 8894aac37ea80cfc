// Cards and tokens: listing the certificates of three SoftHSM tokens (made here, as the tests
// make them) the first time (the drivers loaded) and again, and the host's part of a signature
// on a token beside the same with a .p12 file's key in the same run: a prepared file's ranges
// digested and signed, the signature written into its hole. Prints medians.
// Usage: bench_tokens PREPARED.pdf [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signing/identity.hpp"
#include "signing/prepared.hpp"
#include "signing/tokens.hpp"
#include "soft_token.hpp"
#include "test_identities.hpp"

using namespace quiverly::signing;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

// Takes the values by copy so that sorting leaves the caller's vector alone. Index size / 2 picks
// the middle value, or the upper of the two middle values for an even count: of 4 values, the
// third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_tokens PREPARED.pdf [runs]\n");
        return 2;
    }
    auto prepared = test_support::read_bytes(argv[1]);
    // At least one run, so every median has a value to take; the default is 5.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    try {
        test_support::SoftTokens soft;
        test_support::IdentitySpec spec;
        spec.key = test_support::KeyKind::Rsa;
        // Three tokens, each given an RSA identity whose common name is its label plus " Signer",
        // along with a CA import, so the listing below should find three certificates.
        for (const char* label : {"Bench Card 1", "Bench Card 2", "Bench Card 3"}) {
            soft.add_token(label);
            spec.common_name = std::string(label) + " Signer";
            soft.import(label, spec);
            soft.import_ca(label);
        }
        Tokens::Options options;
        options.module_folders = {soft.modules};
        options.nss_database = soft.dir.path / "no-nss";

        std::vector<double> first, again, token_signs, file_signs;
        for (int i = 0; i < runs; ++i) {
            // A new Tokens object each run, so the first list call of every run is timed on a
            // fresh object and the second, made right after it, on the same one.
            Tokens tokens(options);
            auto t0 = Clock::now();
            TokenListing listing = tokens.list(now);
            auto t1 = Clock::now();
            tokens.list(now);
            auto t2 = Clock::now();
            first.push_back(ms(t0, t1));
            again.push_back(ms(t1, t2));
            // Any count other than three ends the benchmark with status 1, since the timings would
            // then not be those of three tokens.
            if (listing.certificates.size() != 3) {
                std::fprintf(stderr, "listed %zu certificates, not 3\n", listing.certificates.size());
                return 1;
            }
            auto key = tokens.open(listing.certificates[0].id);
            std::string pin = test_support::user_pin;
            if (!key || !(*key)->login(pin)) {
                std::fprintf(stderr, "the token key didn't open\n");
                return 1;
            }
            // The identity is made before t3, so only sign_prepared is timed, on a fresh copy of
            // the prepared file.
            auto identity = (*key)->identity(now);
            auto bytes = prepared;
            auto t3 = Clock::now();
            if (!identity || !sign_prepared(bytes, *identity)) {
                std::fprintf(stderr, "signing on the token failed\n");
                return 1;
            }
            auto t4 = Clock::now();
            token_signs.push_back(ms(t3, t4));

            // The .p12 identity is made from the same spec and opened before t5, so this times
            // signing alone, in the same run as the token signature it is compared with.
            auto file = Identity::open(test_support::make_identity(spec, "bench"), "bench", "bench.p12", now);
            bytes = prepared;
            auto t5 = Clock::now();
            if (!file || !sign_prepared(bytes, *file)) {
                std::fprintf(stderr, "signing with the file failed\n");
                return 1;
            }
            auto t6 = Clock::now();
            file_signs.push_back(ms(t5, t6));
        }
        std::printf("list_3_tokens_first_ms=%.1f list_again_ms=%.1f (target: chooser within 500 ms)\n", median(first), median(again));
        // added_ms is the difference of the two medians, not the median of the per-run
        // differences.
        std::printf("sign_token_ms=%.1f sign_p12_ms=%.1f added_ms=%.1f bytes=%zu (target: added < 300 ms)\n", median(token_signs),
                    median(file_signs), median(token_signs) - median(file_signs), prepared.size());
    } catch (const std::exception& error) {
        // Any std::exception thrown inside the block, during setup or in a run, is printed and
        // ends the benchmark with status 1.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
