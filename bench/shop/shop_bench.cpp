// What the shop's replay guard and its log dumps cost per order: recording
// a nonce in the on-disk store (one SQLite write transaction, synced), and
// a log dump of a small and of a 1 MiB message beside a whole dump.
//   build/bench/shop/shop_bench
#include <benchmark/benchmark.h>
#include <SampleHelpers.h>

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "../../samples/shopping/OrderNonces.h"

namespace {

void BM_RecordNewNonce(benchmark::State& state) {
    char dir[] = "/tmp/shop-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/Shopping.nonces";
    const long long now = time(nullptr);
    long n = 0;
    for (auto _ : state) {
        std::string nonce = "bm9uY2U" + std::to_string(n++);
        if (RecordOrderNonce(path.c_str(), nonce.c_str(), now, now, 300, 1000000) != NonceCheck::kNew)
            state.SkipWithError("not recorded");
    }
    unlink(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_RecordNewNonce)->Unit(benchmark::kMicrosecond);

void BM_LabeledDump(benchmark::State& state) {
    const bool for_log = state.range(0);
    const size_t bytes = static_cast<size_t>(state.range(1));
    ClientHelperSettings s = kClientHelperDefaults;
    s.dump_for_log = for_log;
    SetClientHelperSettings(&s);
    KalvorInitialize(nullptr);
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &env);
    KalvorEnvelopeAddBodyBlockMB(env, "PlaceOrder", &block);
    KalvorString* text = nullptr;
    KalvorStringCreateWithMB(std::string(bytes, 'x').c_str(), &text);
    KalvorBlockSetChildValueMB(block, "code", "string", &text);
    KalvorStringRelease(text);
    FILE* out = fopen("/dev/null", "w");
    for (auto _ : state) WriteLabeledMessage(env, nullptr, "raw request", out);
    fclose(out);
    KalvorEnvelopeRelease(env);
    KalvorUltimate();
    SetClientHelperSettings(nullptr);
}
BENCHMARK(BM_LabeledDump)
    ->ArgNames({"for_log", "bytes"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 1 << 20})
    ->Args({1, 1 << 20})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
