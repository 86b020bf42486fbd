// Throughput of our SEED-ECB, RC4 and MD5 against OpenSSL's on 1 MiB buffers, measured in one run, followed
// by a table of the time ratios and whether each stays within its aim.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "qvn/core/md5.h"
#include "qvn/core/rc4.h"
#include "qvn/core/seed.h"

namespace {

constexpr std::size_t kDataSize = std::size_t{1} << 20;

// Random bytes from a fixed seed: the ciphers' speed does not depend on the data, but the results should
// not be skewed by the compiler or the caches seeing a constant buffer.
std::vector<std::uint8_t> RandomBytes(std::size_t length, std::mt19937::result_type seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> data(length);
    for (std::uint8_t& b : data) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return data;
}

const std::vector<std::uint8_t>& Input() {
    static const std::vector<std::uint8_t> input = RandomBytes(kDataSize, 1);
    return input;
}

const std::vector<std::uint8_t>& Key() {
    static const std::vector<std::uint8_t> key = RandomBytes(16, 2);
    return key;
}

// SEED and RC4 sit in OpenSSL 3's legacy provider; main loads it before any benchmark runs.
bool gLegacyLoaded = false;

void ReportBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kDataSize));
}

void SeedOurs(benchmark::State& state) {
    const qvn::SeedKeySchedule schedule(std::span<const std::uint8_t, qvn::kSeedKeySize>(Key().data(), 16));
    const std::uint8_t* in = Input().data();
    std::vector<std::uint8_t> out(kDataSize);
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < kDataSize; offset += qvn::kSeedBlockSize) {
            schedule.EncryptBlock(in + offset, out.data() + offset);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state);
}

// Encrypts with an OpenSSL cipher through EVP, padding off, reusing one context for all iterations.
void OpenSslCipher(benchmark::State& state, const char* name) {
    EVP_CIPHER* cipher = gLegacyLoaded ? EVP_CIPHER_fetch(nullptr, name, nullptr) : nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || ctx == nullptr ||
        EVP_EncryptInit_ex2(ctx, cipher, Key().data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        state.SkipWithError("OpenSSL's legacy provider, or the cipher in it, is not available");
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        return;
    }
    const std::uint8_t* in = Input().data();
    std::vector<std::uint8_t> out(kDataSize + 32);
    for (auto _ : state) {
        int written = 0;
        if (EVP_EncryptUpdate(ctx, out.data(), &written, in, static_cast<int>(kDataSize)) != 1 ||
            static_cast<std::size_t>(written) != kDataSize) {
            state.SkipWithError("EVP_EncryptUpdate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    ReportBytes(state);
}

void SeedOpenSsl(benchmark::State& state) { OpenSslCipher(state, "SEED-ECB"); }

void Rc4Ours(benchmark::State& state) {
    qvn::Rc4 rc4(Key());
    std::vector<std::uint8_t> out(kDataSize);
    for (auto _ : state) {
        rc4.Process(Input(), out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportBytes(state);
}

void Rc4OpenSsl(benchmark::State& state) { OpenSslCipher(state, "RC4"); }

void Md5Ours(benchmark::State& state) {
    for (auto _ : state) {
        qvn::Md5Digest digest = qvn::ComputeMd5(Input());
        benchmark::DoNotOptimize(digest);
    }
    ReportBytes(state);
}

void Md5OpenSsl(benchmark::State& state) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL's MD5 is not available");
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
        return;
    }
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
            EVP_DigestUpdate(ctx, Input().data(), kDataSize) != 1 ||
            EVP_DigestFinal_ex(ctx, digest, &length) != 1) {
            state.SkipWithError("OpenSSL's MD5 failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    ReportBytes(state);
}

// The console reporter, which also keeps each benchmark's CPU time per iteration, in seconds, so that the
// ratios come from the very runs shown above them. With repetitions it keeps the median.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                samples_[name].push_back(seconds);
            } else if (run.aggregate_name == "median") {
                medians_[name] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The seconds per iteration of a benchmark, or a negative value when it did not run.
    double TimeOf(const std::string& name) const {
        if (const auto median = medians_.find(name); median != medians_.end()) {
            return median->second;
        }
        const auto found = samples_.find(name);
        if (found == samples_.end() || found->second.empty()) {
            return -1.0;
        }
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

  private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

struct Comparison {
    const char* algorithm;
    const char* ours;
    const char* openssl;
    double aim;  // the largest acceptable ratio of our time to OpenSSL's
};

constexpr Comparison kComparisons[] = {
    {"SEED-ECB", "SEED-ECB/ours", "SEED-ECB/openssl", 2.0},
    {"RC4", "RC4/ours", "RC4/openssl", 1.5},
    {"MD5", "MD5/ours", "MD5/openssl", 2.0},
};

void PrintRatios(const RecordingReporter& reporter) {
    std::printf("\nOurs against OpenSSL on 1 MiB (ratio = our CPU time / OpenSSL's; lower is better)\n");
    std::printf("%-10s %12s %12s %8s %6s  %s\n", "algorithm", "ours MiB/s", "OpenSSL MiB/s", "ratio", "aim",
                "result");
    for (const Comparison& c : kComparisons) {
        const double ours = reporter.TimeOf(c.ours);
        const double theirs = reporter.TimeOf(c.openssl);
        if (ours <= 0.0 || theirs <= 0.0) {
            std::printf("%-10s %12s %12s %8s %6.1f  %s\n", c.algorithm, "-", "-", "-", c.aim,
                        "not measured (filtered out, skipped or failed)");
            continue;
        }
        const double mib = static_cast<double>(kDataSize) / (1024.0 * 1024.0);
        const double ratio = ours / theirs;
        std::printf("%-10s %12.1f %12.1f %8.2f %6.1f  %s\n", c.algorithm, mib / ours, mib / theirs, ratio,
                    c.aim, ratio <= c.aim ? "meets aim" : "MISSES aim");
    }
    std::printf(
        "\nNote: on x86-64 OpenSSL may run hand-written assembly for RC4 and MD5 (rc4-x86_64, md5-x86_64);\n"
        "its SEED is portable C. Ours is portable C++ throughout.\n");
}

}  // namespace

int main(int argc, char** argv) {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by name stops the default one from loading implicitly, so load it too.
    OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
    gLegacyLoaded = legacy != nullptr;
    if (!gLegacyLoaded) {
        std::fprintf(stderr,
                     "warning: OpenSSL's legacy provider could not be loaded; no OpenSSL SEED or RC4\n");
    }

    benchmark::RegisterBenchmark("SEED-ECB/ours", SeedOurs);
    benchmark::RegisterBenchmark("SEED-ECB/openssl", SeedOpenSsl);
    benchmark::RegisterBenchmark("RC4/ours", Rc4Ours);
    benchmark::RegisterBenchmark("RC4/openssl", Rc4OpenSsl);
    benchmark::RegisterBenchmark("MD5/ours", Md5Ours);
    benchmark::RegisterBenchmark("MD5/openssl", Md5OpenSsl);

    // Three repetitions by default, with the median taken for the ratios, so one disturbed run on a busy
    // machine does not decide the result. Arguments given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=3";
    args.insert(args.begin() + 1, repetitions.data());
    int argCount = static_cast<int>(args.size());
    benchmark::Initialize(&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) {
        return 1;
    }

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();

    if (defaults != nullptr) {
        OSSL_PROVIDER_unload(defaults);
    }
    if (legacy != nullptr) {
        OSSL_PROVIDER_unload(legacy);
    }
    return 0;
}
