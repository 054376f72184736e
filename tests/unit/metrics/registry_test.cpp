/*
 * Checks how metric values are formatted and how a registry counts them, reading the results from
 * the text that Expose returns. The label tests set small caps, because values or combinations
 * past a cap are counted under "other" instead of being lost, so the totals still add up. Updates
 * go in directly by label values or through handles from With, from one thread or from eight at
 * once. The process metrics depend on the machine, so they are only checked for being there and
 * above zero.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "metrics/process_collector.h"

namespace veil::metrics {
namespace {

// The cases sit on both sides of the switch to exponent form: 512000 stays plain while 1048576
// becomes 1.048576e+06, and 0.0001 stays plain while 0.0000123 becomes 1.23e-05. The exponent has
// a sign and at least two digits, and infinity is spelled +Inf.
TEST(MetricsFormat, SampleValuesAsTheReferenceClientWritesThem) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {1, "1"},
                                         {-1, "-1"},
                                         {0.005, "0.005"},
                                         {2.5, "2.5"},
                                         {1024, "1024"},
                                         {102400, "102400"},
                                         {512000, "512000"},
                                         {1048576, "1.048576e+06"},
                                         {2621440, "2.62144e+06"},
                                         {10485760, "1.048576e+07"},
                                         {0.0001, "0.0001"},
                                         {0.0000123, "1.23e-05"},
                                         {1e21, "1e+21"},
                                         {123456.789, "123456.789"},
                                         {std::numeric_limits<double>::infinity(), "+Inf"}}) {
    EXPECT_EQ(FormatSampleValue(c.value), c.text) << c.value;
  }
}

// Compares the whole text, so order counts too. The histogram is registered second but comes out
// first, by name, and the labels given as code, method, host, url come out as code, host, method,
// url, with le last. The quote in the host value must be escaped.
TEST(MetricsExposition, CountersAndHistogramsInTextFormat) {
  Registry registry;
  auto counter = registry.NewCounterVec("echo_requests_total", "How many.", {"code", "method", "host", "url"});
  auto histogram = registry.NewHistogramVec("echo_request_duration_seconds", "Latency.", {"code", "url"}, {0.1, 1});
  counter.Add({"200", "GET", "a.example", "/*"});
  counter.Add({"200", "GET", "a.example", "/*"});
  counter.Add({"404", "POST", "b\"x", "/ping"});
  histogram.Observe({"200", "/*"}, 0.05);
  // A bucket's bound belongs to it, so 0.1 counts under le="0.1" together with 0.05. Buckets are
  // cumulative: le="1" repeats that 2, and the observation of 3 appears only in +Inf, giving 2, 2,
  // 3 and a sum of 3.15.
  histogram.Observe({"200", "/*"}, 0.1);
  histogram.Observe({"200", "/*"}, 3);
  EXPECT_EQ(registry.Expose(),
            "# HELP echo_request_duration_seconds Latency.\n"
            "# TYPE echo_request_duration_seconds histogram\n"
            "echo_request_duration_seconds_bucket{code=\"200\",url=\"/*\",le=\"0.1\"} 2\n"
            "echo_request_duration_seconds_bucket{code=\"200\",url=\"/*\",le=\"1\"} 2\n"
            "echo_request_duration_seconds_bucket{code=\"200\",url=\"/*\",le=\"+Inf\"} 3\n"
            "echo_request_duration_seconds_sum{code=\"200\",url=\"/*\"} 3.15\n"
            "echo_request_duration_seconds_count{code=\"200\",url=\"/*\"} 3\n"
            "# HELP echo_requests_total How many.\n"
            "# TYPE echo_requests_total counter\n"
            "echo_requests_total{code=\"200\",host=\"a.example\",method=\"GET\",url=\"/*\"} 2\n"
            "echo_requests_total{code=\"404\",host=\"b\\\"x\",method=\"POST\",url=\"/ping\"} 1\n");
}

TEST(MetricsLabels, NewValuesBeyondTheCapFoldIntoOther) {
  Registry registry;
  auto counter = registry.NewCounterVec("c_total", "c", {"host"}, 3);
  // Five hosts come twice each. With a cap of 3, h0 to h2 get their own series, and h3 and h4 put
  // 2 + 2 = 4 into "other". The extra h0 below raises it to 3, since a full table still counts the
  // values it knows.
  for (int i = 0; i < 10; ++i) counter.Add({"h" + std::to_string(i % 5)});
  counter.Add({"h0"});
  std::string text = registry.Expose();
  EXPECT_NE(text.find("c_total{host=\"h0\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{host=\"h2\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{host=\"other\"} 4\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("h3"), std::string::npos);
  // The number of values must match the number of labels.
  EXPECT_THROW(counter.Add({"a", "b"}), std::exception);
}

TEST(MetricsLabels, EndlesslyNewValuesHoldBoundedMemory) {
  Registry registry;
  auto counter = registry.NewCounterVec("c_total", "c", {"host"}, 3);
  constexpr int kValues = 20000;
  for (int i = 0; i < kValues; ++i) counter.Add({"h" + std::to_string(i)});
  for (int i = 0; i < kValues; ++i) counter.Add({"h" + std::to_string(i)});  // looked up again, kept or not
  // Far below the 20000 distinct values, so a registry that kept a key for each value it had seen
  // would fail here.
  EXPECT_LT(registry.LabelKeysHeld(), 5000u);
  const std::string text = registry.Expose();
  // Of the 40000 updates, the three kept hosts take 2 each, which leaves 40000 - 6 = 39994 for
  // "other".
  EXPECT_NE(text.find("c_total{host=\"other\"} " + std::to_string(2 * kValues - 6) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{host=\"h0\"} 2\n"), std::string::npos) << text;
}

TEST(MetricsLabels, CombinationsBeyondTheSeriesCapFoldIntoOtherForEveryLabel) {
  // Each label stays within its own cap of 10 values, but 10 x 10 combinations would be
  // 100 series; past 20 a new combination counts under "other" alone.
  Registry registry;
  auto counter = registry.NewCounterVec("c_total", "c", {"host", "url"}, 10, 20);
  for (int round = 0; round < 2; ++round) {
    // The host is the outer loop, so the first 20 combinations are h0 and h1 with ten urls each.
    // The other 80 fold in both rounds, which makes the 160 checked below. h2 is among them
    // although its label is still under its own cap.
    for (int h = 0; h < 10; ++h) {
      for (int u = 0; u < 10; ++u) counter.Add({"h" + std::to_string(h), "/u" + std::to_string(u)});
    }
  }
  const std::string text = registry.Expose();
  std::size_t series = 0;
  for (std::size_t at = text.find("\nc_total{"); at != std::string::npos; at = text.find("\nc_total{", at + 1)) ++series;
  EXPECT_EQ(series, 21u) << text;  // the first 20 combinations and "other"
  EXPECT_NE(text.find("c_total{host=\"h0\",url=\"/u0\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{host=\"h1\",url=\"/u9\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{host=\"other\",url=\"other\"} 160\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("host=\"h2\""), std::string::npos) << text;
  // A combination that already has its series goes on counting there.
  counter.Add({"h0", "/u0"});
  EXPECT_NE(registry.Expose().find("c_total{host=\"h0\",url=\"/u0\"} 3\n"), std::string::npos);
}

TEST(MetricsLabels, AHandleUpdatesTheSeriesItsValuesName) {
  Registry registry;
  auto counter = registry.NewCounterVec("c_total", "c", {"host"}, 2);
  auto histogram = registry.NewHistogramVec("h", "h", {"host"}, {1}, 2);
  counter.Add({"a"});
  // Handle and direct updates must meet in one series: 1 from Add above, then 1 and 2 through the
  // handle, make 4. The cap of 2 is used up by a and b, so c through a handle and d through Add
  // both land in "other".
  const Counter a = counter.With({"a"});
  a.Add();
  a.Add(2);
  counter.With({"b"}).Add();
  counter.With({"c"}).Add();  // past the cap: folded like Add folds it
  counter.Add({"d"});
  histogram.With({"a"}).Observe(0.5);
  histogram.Observe({"a"}, 3);
  const std::string text = registry.Expose();
  for (const char* line : {"c_total{host=\"a\"} 4\n", "c_total{host=\"b\"} 1\n", "c_total{host=\"other\"} 2\n",
                           "h_bucket{host=\"a\",le=\"1\"} 1\n", "h_count{host=\"a\"} 2\n", "h_sum{host=\"a\"} 3.5\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(MetricsLabels, ValuesHoldingAnyBytesNameTheirOwnSeries) {
  Registry registry;
  auto counter = registry.NewCounterVec("c_total", "c", {"host", "url"});
  // Pairs that read the same once their values are strung together with any one separator.
  const std::string separator(1, '\xff');
  // Joined with the separator, this pair and the next both read h, separator, /a, separator, /b. A
  // key built that way would merge them into one series with a count of 2.
  counter.Add({"h" + separator + "/a", "/b"});
  counter.Add({"h", "/a" + separator + "/b"});
  // The explicit lengths keep the zero byte inside the value; a plain C string would end there,
  // leaving just "h".
  counter.With({std::string("h\0/a", 4), "/b"}).Add();
  counter.With({"h", std::string("/a\0/b", 5)}).Add();
  const std::string text = registry.Expose();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - 2, 4) << text;  // four series below HELP and TYPE
  for (const std::string& line : {"c_total{host=\"h" + separator + "/a\",url=\"/b\"} 1\n",
                                  "c_total{host=\"h\",url=\"/a" + separator + "/b\"} 1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(MetricsConcurrency, UpdatesFromManyThreadsAreAllCounted) {
  Registry registry;
  auto counter = registry.NewCounterVec("n_total", "n", {"k"});
  auto histogram = registry.NewHistogramVec("d", "d", {"k"}, {1});
  std::vector<std::thread> threads;
  // Four threads add to each of the two counter series, 4 * 1000 = 4000 apiece, while all eight
  // share one histogram series for 8000 observations.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        counter.Add({t % 2 ? "odd" : "even"});
        // 0.5 is exact in binary, so the sum is exactly 4000 in whatever order the threads add.
        histogram.Observe({"x"}, 0.5);
      }
    });
  }
  // Joining first makes sure that no update is still under way when the text is taken.
  for (auto& th : threads) th.join();
  std::string text = registry.Expose();
  EXPECT_NE(text.find("n_total{k=\"even\"} 4000\n"), std::string::npos);
  EXPECT_NE(text.find("n_total{k=\"odd\"} 4000\n"), std::string::npos);
  EXPECT_NE(text.find("d_count{k=\"x\"} 8000\n"), std::string::npos);
  EXPECT_NE(text.find("d_sum{k=\"x\"} 4000\n"), std::string::npos);
}

TEST(MetricsProcess, StandardProcessMetricsArePresentAndPlausible) {
  // The kernel counts CPU time in ticks of 10 ms: a test process that has barely run can
  // read 0 there, so spend a few ticks first (bounded in wall time too).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A twentieth of a second is 50 ms of CPU time, five of those ticks.
  while (std::clock() < CLOCKS_PER_SEC / 20 && std::chrono::steady_clock::now() < giveUp) {
  }
  Registry registry;
  RegisterProcessCollector(registry);
  std::string text = registry.Expose();
  for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                           "process_resident_memory_bytes", "process_virtual_memory_bytes",
                           "process_start_time_seconds", "process_virtual_memory_max_bytes"}) {
    std::smatch m;
    // The leading newline ties the match to a sample line, as HELP and TYPE lines have the name
    // further in. The character set leaves out the minus sign and letters other than e, so a
    // negative value or +Inf does not match.
    std::regex line(std::string("\n") + name + " ([0-9.e+]+)\n");
    // Stops the test on a miss, because the next line converts the captured number.
    ASSERT_TRUE(std::regex_search(text, m, line)) << name << "\n" << text;
    EXPECT_GT(std::stod(m[1]), 0) << name;
  }
}

}  // namespace
}  // namespace veil::metrics
