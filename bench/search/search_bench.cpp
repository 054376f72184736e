// Cost of search text preparation: one word through both stemmers (with a trivial
// action), and the stored-side vector of a 20-word text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "search/full_text_search.h"

namespace {

const std::vector<std::string> kWords = {"running", "generously", "красивая", "вагонах", "ёжики",
                                         "video",   "новости",    "skies",    "important", "библиотека"};

void BM_StemWithActionPerWord(benchmark::State& state) {
  const veil::search::StemAction identity = [](const std::string& s) { return s; };
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(veil::search::StemWithAction(kWords[i++ % kWords.size()], identity));
  }
}
BENCHMARK(BM_StemWithActionPerWord);

void BM_PrepareTsvector20Words(benchmark::State& state) {
  // What the stored side formats: 20 stems (here base64-like ciphertexts) in two terms.
  std::vector<veil::search::Term> terms(2);
  for (int i = 0; i < 20; ++i) {
    auto& term = terms[i < 12 ? 0 : 1];
    if (!term.Term.empty()) term.Term += ' ';
    term.Term += "Q2lwaGVy" + std::to_string(1000 + i) + "VGV4dA==";
  }
  terms[0].Rank = "A";
  terms[1].Rank = "B";
  for (auto _ : state) benchmark::DoNotOptimize(veil::search::PrepareTsvector(terms));
}
BENCHMARK(BM_PrepareTsvector20Words);

void BM_PrepareTsvector20PlainWords(benchmark::State& state) {
  const std::vector<veil::search::Term> terms = {
      {"красивая ёлка стоит в лесу running dogs and happy cats", "A"},
      {"новости видео библиотека generously important skies вагонах ёжики важная", "B"}};
  for (auto _ : state) benchmark::DoNotOptimize(veil::search::PrepareTsvector(terms));
}
BENCHMARK(BM_PrepareTsvector20PlainWords);

}  // namespace

BENCHMARK_MAIN();
