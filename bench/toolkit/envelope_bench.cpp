// What building, serialising, parsing and reading an envelope costs, beside
// raw libxml2 parsing of the same bytes; and writing and reading a large
// Japanese text in each charset.
//   build/bench/toolkit/envelope_bench
#include <benchmark/benchmark.h>
#include <kalvor/KalvorClient.h>
#include <kalvor_build_settings.h>
#include <libxml/parser.h>

#include <string>

#include "envelope_text.h"

namespace {

const char kTallyxNs[] = KALVOR_SERVICES_NS("/samples/Tallyx/");

// A Tallyx Add request, or (big) an envelope with one string of 1 MiB.
KalvorEnvelope* build(bool big, const std::string& filler) {
    // The caller owns the returned envelope and has to release it; the block pointer is used to
    // fill it in and is not released here.
    KalvorEnvelope* env = nullptr;
    KalvorBlock* block = nullptr;
    KalvorEnvelopeCreateMB("1.1", nullptr, &env);
    // Both shapes carry A and B, so BM_ParseAndRead reads them the same way for either, and the
    // big one differs in its block name and the extra SendString.
    KalvorEnvelopeAddBodyBlockMB(env, big ? "Volleon" : "Add", &block);
    KalvorBlockSetNamespaceMB(block, kTallyxNs, "m");
    double a = 1.25, b = 2.5;
    KalvorBlockSetChildValueMB(block, "A", "double", &a);
    KalvorBlockSetChildValueMB(block, "B", "double", &b);
    if (big) {
        KalvorString* s = nullptr;
        KalvorStringCreateWithMB(filler.c_str(), &s);
        KalvorBlockSetChildValueMB(block, "SendString", "string", &s);
        KalvorStringRelease(s);
    }
    return env;
}

// Gives the parsing benchmarks their input before timing starts. BM_ParseAndRead and
// BM_RawLibxml2Parse both take it from here, so for the same argument their times compare over the
// same text.
std::string serialized(bool big, const std::string& filler) {
    KalvorEnvelope* env = build(big, filler);
    std::string text = kalvor_test::envelope_text(env);
    KalvorEnvelopeRelease(env);
    return text;
}

// Built on the first call and then shared, so later iterations pass a reference instead of
// allocating 1,048,576 bytes again.
const std::string& filler() {
    static const std::string f(1u << 20, 'x');
    return f;
}

void BM_BuildAndSerialize(benchmark::State& state) {
    bool big = state.range(0);
    // The envelope's whole life is timed: building, writing and both releases.
    for (auto _ : state) {
        KalvorEnvelope* env = build(big, filler());
        KalvorByteArray* bytes = nullptr;
        KalvorByteArrayCreate(&bytes);
        KalvorEnvelopeGetCharEncodingString(env, nullptr, bytes);
        KalvorByteArrayRelease(bytes);
        KalvorEnvelopeRelease(env);
    }
}

void BM_ParseAndRead(benchmark::State& state) {
    bool big = state.range(0);
    std::string text = serialized(big, filler());
    KalvorByteArray* bytes = nullptr;
    KalvorByteArrayCreate(&bytes);
    // Filled once and parsed again in every iteration, so nothing in the loop may change or
    // release these bytes.
    KalvorByteArrayAppend(bytes, text.data(), text.size());
    for (auto _ : state) {
        KalvorEnvelope* env = nullptr;
        KalvorBlock* block = nullptr;
        KalvorEnvelopeCreateCharEncoding(nullptr, bytes, &env);
        KalvorEnvelopeGetBodyBlockMB(env, big ? "Volleon" : "Add", &block);
        double a = 0, b = 0;
        KalvorBlockGetChildValueMB(block, "A", "double", &a);
        KalvorBlockGetChildValueMB(block, "B", "double", &b);
        if (big) {
            KalvorString* s = nullptr;
            KalvorBlockGetChildValueMB(block, "SendString", "string", &s);
            // Each read hands out a string of its own, released per iteration so that memory does
            // not grow with the iteration count.
            KalvorStringRelease(s);
        }
        benchmark::DoNotOptimize(a + b);
        KalvorEnvelopeRelease(env);
    }
    KalvorByteArrayRelease(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RawLibxml2Parse(benchmark::State& state) {
    bool big = state.range(0);
    std::string text = serialized(big, filler());
    for (auto _ : state) {
        // The length parameter is an int, which a text of little more than 1 MiB fits. No value is
        // read from the tree, so the gap to BM_ParseAndRead includes the reading as well as the
        // toolkit's own parsing work.
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// An envelope with a string of about 256 KiB of Japanese text and ASCII,
// and the charsets it is written in and read from (the argument's index).
const char* const kCharsets[] = {"UTF-8", "EUC-JP", "Shift_JIS", "ISO-2022-JP", "UTF-16"};

KalvorEnvelope* japanese() {
    std::string text;
    // Whole 25-byte pieces are added until 262,144 bytes are reached, so no character is cut:
    // 10,486 pieces make 262,150 bytes. The space after each run of escapes also ends the last
    // one; a letter such as d there would be read as another hex digit.
    while (text.size() < (256u << 10))
        text += "\xE8\xBE\x9E\xE6\x9B\xB8 dictionary \xE6\x97\xA5\xE6\x9C\xAC ";
    return build(true, text);
}

void BM_SerializeIn(benchmark::State& state) {
    const char* charset = kCharsets[state.range(0)];
    state.SetLabel(charset);
    KalvorEnvelope* env = japanese();
    // Declared outside the loop because the rate needs it afterwards. It is the size in the target
    // charset: a kanji takes three bytes in UTF-8 but two in EUC-JP, so compare times rather than
    // byte rates between charsets.
    size_t size = 0;
    for (auto _ : state) {
        KalvorByteArray* bytes = nullptr;
        KalvorByteArrayCreate(&bytes);
        KalvorEnvelopeGetCharEncodingString(env, charset, bytes);
        const void* begin = nullptr;
        // The size has to be taken before the array is released; begin is there just because the
        // call returns both.
        KalvorByteArrayGetBeginSizeConst(bytes, &begin, &size);
        KalvorByteArrayRelease(bytes);
    }
    KalvorEnvelopeRelease(env);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ParseFrom(benchmark::State& state) {
    const char* charset = kCharsets[state.range(0)];
    state.SetLabel(charset);
    KalvorEnvelope* env = japanese();
    // Encoded once, untimed. The loop needs just these bytes, so the source envelope can go before
    // it starts.
    const std::string text = kalvor_test::envelope_text(env, charset);
    KalvorEnvelopeRelease(env);
    for (auto _ : state) {
        KalvorEnvelope* back = nullptr;
        KalvorEnvelopeCreateFromBytes(charset, text.data(), text.size(), &back);
        benchmark::DoNotOptimize(back);
        KalvorEnvelopeRelease(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Argument 0: the Tallyx request; 1: the envelope with a 1 MiB string.
BENCHMARK(BM_BuildAndSerialize)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseAndRead)->Arg(0)->Arg(1);
BENCHMARK(BM_RawLibxml2Parse)->Arg(0)->Arg(1);
// Both ends are included, so 0 to 4 covers the five entries of kCharsets. A change to that table
// needs the same change in both ranges, as the index is not checked.
BENCHMARK(BM_SerializeIn)->DenseRange(0, 4);
BENCHMARK(BM_ParseFrom)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
