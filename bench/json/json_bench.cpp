// Cost of writing JSON answers: every proxied answer is read and written again, so the
// writer's cost is paid per request. Documents shaped like a listing (objects in an
// array, numbers, a long text) and like one record with a few long ciphertexts; a
// listing's text also rewritten both ways a proxied answer can be: parsed into values
// and written, or written straight from the text.

#include <benchmark/benchmark.h>

#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "json/from_text.h"
#include "json/writer.h"

namespace {

boost::json::value Listing() {
  boost::json::array items;
  for (int i = 0; i < 8; ++i) {
    items.push_back(boost::json::object{{"id", i}, {"title", "Lecture " + std::to_string(i)}, {"views", 1000 + i}});
  }
  return boost::json::object{{"source", "listing"}, {"items", std::move(items)}, {"padding", std::string(600, 'x')}};
}

boost::json::value Record() {
  return boost::json::object{{"id", "2f0c8b1e-7d4a-4c3b-9a55-1e2d3c4b5a69"},
                             {"name", "bXlzdGVyaW91cyBjaXBoZXJ0ZXh0IG9mIGEgbmFtZQ=="},
                             {"description", std::string(120, 'Q') + "=="},
                             {"title", "c2hvcnRlciBjaXBoZXJ0ZXh0"},
                             {"created_at", "2026-01-05T10:00:00Z"},
                             {"views_count", 120},
                             {"rating", 4.25},
                             {"note", "caf\xc3\xa9 <b>&</b> \"quoted\"\n"}};
}

void BM_WriteListing(benchmark::State& state) {
  const boost::json::value document = Listing();
  for (auto _ : state) benchmark::DoNotOptimize(veil::json::Write(document));
}
BENCHMARK(BM_WriteListing);

void BM_WriteRecord(benchmark::State& state) {
  const boost::json::value document = Record();
  for (auto _ : state) benchmark::DoNotOptimize(veil::json::Write(document));
}
BENCHMARK(BM_WriteRecord);

void BM_WriteRecordIndented(benchmark::State& state) {
  const boost::json::value document = Record();
  for (auto _ : state) benchmark::DoNotOptimize(veil::json::Write(document, {.indent = true}));
}
BENCHMARK(BM_WriteRecordIndented);

void BM_ListingTextThroughValues(benchmark::State& state) {
  const std::string text = boost::json::serialize(Listing());
  for (auto _ : state) benchmark::DoNotOptimize(veil::json::Write(boost::json::parse(text)));
}
BENCHMARK(BM_ListingTextThroughValues);

void BM_ListingTextFromText(benchmark::State& state) {
  const std::string text = boost::json::serialize(Listing());
  if (!veil::json::WriteFromText(text)) state.SkipWithError("the listing was left to the parser");
  for (auto _ : state) benchmark::DoNotOptimize(veil::json::WriteFromText(text));
}
BENCHMARK(BM_ListingTextFromText);

}  // namespace

BENCHMARK_MAIN();
