// What formatting one dictionary entry costs: reading a real entry of each
// FreeDict layout into its parts, its title, and its markup.
//   build/bench/dictionary/entry_format_bench
#include <benchmark/benchmark.h>

#include "entry_format.h"

#include <string>

namespace {

// Input for argument 0: pronunciations between slashes, then eight numbered senses, each with its
// translations on one line and an English gloss on the next.
const char* const kEnglishJapanese =
    "star //stɑɹ// //stɑː(ɹ)// <n>\n1. 恒星, 星\n(astronomy) a luminous celestial body made of plasma\n"
    "2. 星, 恒星\na celestial body appearing as a point of light on the clear night sky\n3. 主役, 主演, 星\n"
    "actor\n4. アスタリスク, 星印\nasterisk\n5. 大物, 有名人, 花形, 著名人\ncelebrity\n6. 星形, 星\n"
    "concave polygon\n7. 星, スター\nquality rating symbol\n8. 花形, 星\ntalented or famous person";

// Input for argument 1, with shapes the other entry lacks: bracketed tags before each headword,
// references in braces and indented notes. A note runs straight into its gloss, as in
// "abbreviationwheelbarrow"; keep that, since tidying it would change what is measured.
const char* const kJapaneseEnglish =
    " [ichi1]  [news1]  [nf07]  猫 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  [news1]  [nf07]  ねこ /nˈe̞ko̞/,  () "
    "ネコ /nˈe̞ko̞/\n1. (noun (common) (futsuumeishi))\ncat\n2. shamisen\n3. geisha\n4. {猫車}\n"
    "         Note: abbreviationwheelbarrow\n5. {猫火鉢}\n         Note: abbreviationclay bed-warmer\n"
    "6. {タチ}\n         Note: word usually written using kana alone\n"
    "         Note: colloquialismbottom, submissive partner of a homosexual relationship";

void BM_FormatEntry(benchmark::State& state) {
    // Text and key are chosen before the loop, so making these strings is not timed.
    const std::string text = state.range(0) ? kJapaneseEnglish : kEnglishJapanese;
    const std::string key = state.range(0) ? "ねこ" : "star";
    size_t bytes = 0;
    for (auto _ : state) {
        vocabrix::Entry entry = vocabrix::parse_entry(text);
        // The title is not used afterwards; DoNotOptimize keeps the compiler from dropping the
        // work behind it.
        benchmark::DoNotOptimize(vocabrix::entry_title(entry, key));
        vocabrix::MarkupNode markup = vocabrix::entry_markup(entry);
        benchmark::DoNotOptimize(markup);
        // Counts the raw entry text, so the reported throughput is input read, not markup
        // produced.
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FormatEntry)->ArgName("japanese_english")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
