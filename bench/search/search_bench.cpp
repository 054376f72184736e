// Cost of search text preparation: one word through both stemmers (with a trivial
// action), the stored-side vector of a 20-word text, and whole search vectors built with
// the real cipher from texts whose words repeat as in natural text.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "encryption/cipher.h"
#include "search/full_text_search.h"
#include "search/search_terms.h"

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

// A title of five words and a description of ten, drawn from a vocabulary of `range(0)`
// made-up words with Zipf-distributed frequencies (the most common word twice as frequent
// as the second): small vocabularies are remembered whole, large ones keep missing.
void BM_BuildTsvectorZipfTexts(benchmark::State& state) {
  const auto cipher = veil::encryption::New({}, nullptr, "bench-key", "0123456789abcdef", "bench-org",
                                            "pepper:0123456789abcdefghijklmnopqrstuvw");
  static const char* const kSyllables[] = {"con", "sen", "rep", "li", "ca", "dis", "tri", "sys", "tem", "mor",
                                           "da",  "ver", "pro", "gra", "ex", "ser", "net", "clo", "vid", "med"};
  static const char* const kEndings[] = {"", "s", "ing", "ed", "ly", "ation", "ness", "er"};
  std::mt19937 random(7);
  std::vector<std::string> vocabulary;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    std::string word;
    for (std::int64_t rest = i; word.empty() || rest > 0; rest /= 20) word += kSyllables[rest % 20];
    vocabulary.push_back(word + kEndings[random() % 8]);
  }
  std::vector<double> weights;
  for (std::size_t rank = 1; rank <= vocabulary.size(); ++rank) weights.push_back(1.0 / static_cast<double>(rank));
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<std::vector<std::string>> documents(4096);
  for (auto& texts : documents) {
    texts.assign(2, "");
    for (int w = 0; w < 15; ++w) texts[w < 5 ? 0 : 1] += vocabulary[pick(random)] + " ";
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(veil::search::BuildTsvector(documents[i++ % documents.size()], *cipher));
}
BENCHMARK(BM_BuildTsvectorZipfTexts)->Arg(200)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
