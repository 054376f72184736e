#pragma once
// A small Prometheus registry: counters and histograms with labels, plus collectors
// that add lines at scrape time (the process metrics), written in the text exposition
// format. Updates are lock-free once a series exists; a new series takes a short
// exclusive lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veil::metrics {

// Distinct values one label of one metric may take before further new values are folded
// into kOtherLabelValue, so outside input (Host headers, unmatched paths) cannot grow the
// series without bound.
inline constexpr std::size_t kDefaultMaxLabelValues = 200;
// Series of one metric: label values within their caps still multiply.
inline constexpr std::size_t kDefaultMaxSeries = 2000;
inline constexpr std::string_view kOtherLabelValue = "other";

using LabelValues = std::initializer_list<std::string_view>;

class Vec;  // shared mechanics of labelled metrics
namespace detail {
struct Series;
}

// One series of a counter, found once to be updated many times; valid while its
// CounterVec (or a copy of it) lives.
class Counter {
 public:
  void Add(double value = 1) const;

 private:
  friend class CounterVec;
  explicit Counter(detail::Series* series) : series_(series) {}
  detail::Series* series_;
};

// The same for one series of a histogram.
class Histogram {
 public:
  void Observe(double value) const;

 private:
  friend class HistogramVec;
  Histogram(const Vec* vec, detail::Series* series) : vec_(vec), series_(series) {}
  const Vec* vec_;
  detail::Series* series_;
};

class CounterVec {
 public:
  void Add(LabelValues labels, double value = 1);
  // The series of these label values (folded as Add folds them).
  Counter With(LabelValues labels);

 private:
  friend class Registry;
  explicit CounterVec(std::shared_ptr<Vec> vec) : vec_(std::move(vec)) {}
  std::shared_ptr<Vec> vec_;
};

class HistogramVec {
 public:
  void Observe(LabelValues labels, double value);
  // The series of these label values (folded as Observe folds them).
  Histogram With(LabelValues labels);

 private:
  friend class Registry;
  explicit HistogramVec(std::shared_ptr<Vec> vec) : vec_(std::move(vec)) {}
  std::shared_ptr<Vec> vec_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Label names are declared in order; values are passed in the same order.
  // Past `maxLabelValues` values of a label, a new value counts as "other"; past
  // `maxSeries` series, a new combination counts as "other" in every label.
  CounterVec NewCounterVec(std::string name, std::string help, std::vector<std::string> labelNames,
                           std::size_t maxLabelValues = kDefaultMaxLabelValues,
                           std::size_t maxSeries = kDefaultMaxSeries);
  HistogramVec NewHistogramVec(std::string name, std::string help, std::vector<std::string> labelNames,
                               std::vector<double> buckets, std::size_t maxLabelValues = kDefaultMaxLabelValues,
                               std::size_t maxSeries = kDefaultMaxSeries);

  // Adds exposition text (complete "# HELP/# TYPE" blocks) at every scrape.
  void AddCollector(std::function<void(std::string& out)> collector);

  // The text exposition (format version 0.0.4): metrics sorted by name, series by labels.
  std::string Expose() const;

  // Label-value combinations held to find series by, over all metrics: bounded whatever
  // values the labels are given.
  std::size_t LabelKeysHeld() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Vec>> metrics_;
  std::vector<std::function<void(std::string&)>> collectors_;
};

// Numbers as the exposition format's reference client writes them: shortest round-trip
// digits, exponent form below 1e-4 and from 1e6 ("1.048576e+06"), "+Inf", "NaN".
std::string FormatSampleValue(double value);

// Label value escaping of the text format (backslash, double quote, line feed).
std::string EscapeLabelValue(std::string_view value);

}  // namespace veil::metrics
