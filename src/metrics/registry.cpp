/*
 * Keeps counters and histograms in memory and renders them in the Prometheus text format. The
 * registry maps each metric name to one family, and a family finds or creates a series for a list
 * of label values, under caps that bound how many series outside input can create. Lookups and
 * creation go through the family's lock, while the numbers are atomics updated without it, so a
 * scrape can run alongside updates. Series stay at a fixed address for the life of their family,
 * which lets the handles from With skip the lookup.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "common/error.h"
#include "common/scratch.h"
#include "metrics/label_key.h"

namespace veil::metrics {

namespace {

// A failed exchange, spurious ones included, reloads `current`, so the next try adds to the fresh
// value and no concurrent addition is lost. Relaxed order is enough because the number publishes
// no other data.
void AtomicAdd(std::atomic<double>& target, double value) {
  double current = target.load(std::memory_order_relaxed);
  while (!target.compare_exchange_weak(current, current + value, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Takes the shortest round-trip digits and exponent, then places the decimal point itself.
// Exponents from -4 to 5 give plain notation, others scientific: 100000 stays "100000", while
// 1000000 becomes "1e+06".
std::string FormatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Catches negative zero too, which would otherwise come out as "-0".
  if (value == 0) return "0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);  // d[.ddd]e±XX, shortest round-trip digits
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  // 1234567 has digits "1234567" and exponent 6, so it is written "1.234567e+06"; the exponent is
  // padded to two digits below.
  if (exponent < -4 || exponent >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
    return out;
  }
  // 0.0025 has digits "25" and exponent -3: two zeros go after "0.", giving "0.0025".
  if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent + 1);
    // 1500 has digits "15" and exponent 3, so four integer digits are needed and two zeros are
    // added. 12.5 has digits "125" and exponent 1, so the point goes after the second digit.
    if (digits.size() <= integerDigits) {
      out += digits + std::string(integerDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
  }
  return out;
}

// Escapes the three characters that would end or break a quoted label value; other bytes pass
// through unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace detail {

struct Series {
  // In the order of the family's label names and after folding, so these can differ from the
  // values the caller gave. Not changed once the series is in the map.
  std::vector<std::string> labels;
  std::atomic<double> value{0};  // counter value, or histogram sum
  std::atomic<std::uint64_t> count{0};
  // One counter per bound, each holding only its own range; null for counters. A value above the
  // last bound shows only in `count` and the sum.
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets;  // cumulative counts are made at exposition
};

}  // namespace detail

// One metric family with its series. Series are created on first use and never removed.
class Vec {
 public:
  enum class Kind { counter, histogram };

  // `seenValues_` is sized from the member, since the parameter has already been moved from; this
  // relies on `labelNames_` being declared earlier.
  Vec(Kind kind, std::string name, std::string help, std::vector<std::string> labelNames, std::vector<double> buckets,
      std::size_t maxLabelValues, std::size_t maxSeries)
      : kind_(kind),
        name_(std::move(name)),
        help_(std::move(help)),
        labelNames_(std::move(labelNames)),
        buckets_(std::move(buckets)),
        maxLabelValues_(maxLabelValues),
        maxSeries_(maxSeries),
        seenValues_(labelNames_.size()) {
    // Observe searches the bounds by bisection and Expose adds them up in order; both need them
    // ascending.
    if (!std::is_sorted(buckets_.begin(), buckets_.end())) throw Error("metric " + name_ + ": buckets not sorted");
  }

  using Series = detail::Series;

  // The reference outlives the lock: the map holds pointers, so a rehash does not move a series.
  // Known keys need only the shared lock.
  Series& Find(LabelValues labels) {
    if (labels.size() != labelNames_.size()) {
      throw Error("metric " + name_ + ": " + std::to_string(labels.size()) + " label values for " +
                  std::to_string(labelNames_.size()) + " labels");
    }
    // Every request observes several series: the key is built in a buffer each thread keeps.
    thread_local std::string key;
    const ScratchTrim trim{key};
    key.clear();
    AppendLabelKey(key, labels);
    {
      std::shared_lock lock(mutex_);
      if (auto it = series_.find(key); it != series_.end()) return *it->second;
    }
    std::unique_lock lock(mutex_);
    // Another thread may have added the key between the two locks. Without this second look, a
    // folded key would be counted twice in `foldedKeys_`.
    if (auto it = series_.find(key); it != series_.end()) return *it->second;
    // A new combination: fold label values beyond the cap, then look up again.
    std::vector<std::string> values;
    std::size_t i = 0;
    for (auto v : labels) {
      auto& seen = seenValues_[i++];
      // With a cap of 2 and "a" and "b" seen, "c" is folded while "a" and "b" keep their own
      // values. The cap applies to each label separately.
      if (seen.count(std::string(v)) == 0 && seen.size() >= maxLabelValues_) {
        values.emplace_back(kOtherLabelValue);
      } else {
        seen.emplace(v, true);
        values.emplace_back(v);
      }
    }
    std::string foldedKey;
    AppendLabelKey(foldedKey, values);
    auto folded = series_.find(foldedKey);
    // Existing combinations are still found at the cap. The all-"other" series may itself be
    // created past it, so a family can hold `maxSeries_` + 1 series.
    if (folded == series_.end() && seriesCount_ >= maxSeries_) {
      // Each label within its cap still multiplies with the others; past the series cap a
      // new combination is counted under "other" for every label.
      values.assign(labelNames_.size(), std::string(kOtherLabelValue));
      foldedKey.clear();
      AppendLabelKey(foldedKey, values);
      folded = series_.find(foldedKey);
    }
    if (folded == series_.end()) {
      auto series = std::make_shared<Series>();
      series->labels = values;
      if (kind_ == Kind::histogram) {
        series->buckets = std::make_unique<std::atomic<std::uint64_t>[]>(buckets_.size());
        for (std::size_t b = 0; b < buckets_.size(); ++b) series->buckets[b] = 0;
      }
      folded = series_.emplace(foldedKey, std::move(series)).first;
      ++seriesCount_;
    }
    // Later lookups of this key are fast; only so many such keys are kept, since they
    // come from outside input too (a flood of new Host headers would grow them for ever).
    if (foldedKey != key && foldedKeys_ < kMaxFoldedKeys) {
      series_.emplace(key, folded->second);
      ++foldedKeys_;
    }
    return *folded->second;
  }

  // Label-value combinations looked up fast: one for each series and each folded key kept.
  std::size_t Keys() const {
    std::shared_lock lock(mutex_);
    return series_.size();
  }

  void Add(LabelValues labels, double value) { AtomicAdd(Find(labels).value, value); }

  void Observe(LabelValues labels, double value) { Observe(Find(labels), value); }

  // Needs no lock, as the bounds are constant and the numbers atomic. With bounds 0.1, 0.5 and 1,
  // a value of 0.5 falls in the second bucket, since bounds are inclusive; 2 falls in none.
  void Observe(Series& s, double value) const {
    auto bucket = std::lower_bound(buckets_.begin(), buckets_.end(), value);  // first bound >= value
    if (bucket != buckets_.end()) s.buckets[static_cast<std::size_t>(bucket - buckets_.begin())]++;
    s.count++;
    AtomicAdd(s.value, value);
  }

  const std::string& name() const { return name_; }

  void Expose(std::string& out) const {
    out += "# HELP " + name_ + " " + help_ + "\n";
    out += "# TYPE " + name_ + (kind_ == Kind::counter ? " counter\n" : " histogram\n");
    // Label pairs are written sorted by label name; series sorted by their label texts.
    std::vector<std::size_t> order(labelNames_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indexes rather than names, because each series keeps its values in declaration order.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return labelNames_[a] < labelNames_[b]; });
    std::vector<std::pair<std::string, const Series*>> rows;
    {
      std::shared_lock lock(mutex_);
      // Several keys can lead to one series; it must be written once.
      std::unordered_map<const Series*, bool> done;
      for (const auto& [key, series] : series_) {
        if (done.emplace(series.get(), true).second) {
          std::string labels;
          for (std::size_t i : order) {
            labels += (labels.empty() ? "" : ",") + labelNames_[i] + "=\"" + EscapeLabelValue(series->labels[i]) + "\"";
          }
          rows.emplace_back(std::move(labels), series.get());
        }
      }
    }
    // Runs after the lock is released; the row pointers stay valid because series are not removed.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [labels, s] : rows) {
      if (kind_ == Kind::counter) {
        out += name_ + Braces(labels) + " " + FormatSampleValue(s->value.load()) + "\n";
        continue;
      }
      std::uint64_t cumulative = 0;
      const std::string prefix = labels.empty() ? "" : labels + ",";
      for (std::size_t b = 0; b < buckets_.size(); ++b) {
        // Buckets holding 2, 3 and 1 with a count of 7 are written as 2, 5 and 6, then 7 for
        // "+Inf".
        cumulative += s->buckets[b].load();
        out += name_ + "_bucket{" + prefix + "le=\"" + FormatSampleValue(buckets_[b]) + "\"} " +
               std::to_string(cumulative) + "\n";
      }
      // Read once, so the "+Inf" bucket and `_count` agree even while observations arrive.
      const std::uint64_t count = s->count.load();
      out += name_ + "_bucket{" + prefix + "le=\"+Inf\"} " + std::to_string(count) + "\n";
      out += name_ + "_sum" + Braces(labels) + " " + FormatSampleValue(s->value.load()) + "\n";
      out += name_ + "_count" + Braces(labels) + " " + std::to_string(count) + "\n";
    }
  }

 private:
  static std::string Braces(const std::string& labels) { return labels.empty() ? "" : "{" + labels + "}"; }

  const Kind kind_;
  const std::string name_;
  const std::string help_;
  const std::vector<std::string> labelNames_;
  const std::vector<double> buckets_;
  const std::size_t maxLabelValues_;
  const std::size_t maxSeries_;
  // Guards the map, both counts and the seen values, but not the numbers inside a series.
  mutable std::shared_mutex mutex_;
  // Keys of new values past the cap, which fold into kOtherLabelValue, kept to find their
  // series without the exclusive lock; those beyond it take the slow path every time.
  static constexpr std::size_t kMaxFoldedKeys = 4096;

  std::unordered_map<std::string, std::shared_ptr<Series>> series_;  // by key, folded keys included
  std::size_t foldedKeys_ = 0;
  // Kept apart from the map's size, which includes folded keys.
  std::size_t seriesCount_ = 0;
  // One set per label, in label order; the bool carries no information.
  std::vector<std::unordered_map<std::string, bool>> seenValues_;
};

void CounterVec::Add(LabelValues labels, double value) { vec_->Add(labels, value); }

// The label lookup happens once, here. If the values were folded, the handle keeps counting under
// the folded series.
Counter CounterVec::With(LabelValues labels) { return Counter(&vec_->Find(labels)); }

void Counter::Add(double value) const { AtomicAdd(series_->value, value); }

void HistogramVec::Observe(LabelValues labels, double value) { vec_->Observe(labels, value); }

// The family goes along because the bucket bounds live there, not in the series.
Histogram HistogramVec::With(LabelValues labels) { return Histogram(vec_.get(), &vec_->Find(labels)); }

void Histogram::Observe(double value) const { vec_->Observe(*series_, value); }

Registry::Registry() = default;
Registry::~Registry() = default;

CounterVec Registry::NewCounterVec(std::string name, std::string help, std::vector<std::string> labelNames,
                                   std::size_t maxLabelValues, std::size_t maxSeries) {
  auto vec = std::make_shared<Vec>(Vec::Kind::counter, name, std::move(help), std::move(labelNames),
                                   std::vector<double>{}, maxLabelValues, maxSeries);
  std::unique_lock lock(mutex_);
  // Both kinds share this map, so a counter and a histogram cannot have the same name. The first
  // registration stays in place when this throws.
  if (!metrics_.emplace(name, vec).second) throw Error("metric " + name + " registered twice");
  return CounterVec(vec);
}

HistogramVec Registry::NewHistogramVec(std::string name, std::string help, std::vector<std::string> labelNames,
                                       std::vector<double> buckets, std::size_t maxLabelValues,
                                       std::size_t maxSeries) {
  auto vec = std::make_shared<Vec>(Vec::Kind::histogram, name, std::move(help), std::move(labelNames),
                                   std::move(buckets), maxLabelValues, maxSeries);
  std::unique_lock lock(mutex_);
  if (!metrics_.emplace(name, vec).second) throw Error("metric " + name + " registered twice");
  return HistogramVec(vec);
}

void Registry::AddCollector(std::function<void(std::string&)> collector) {
  std::unique_lock lock(mutex_);
  collectors_.push_back(std::move(collector));
}

std::size_t Registry::LabelKeysHeld() const {
  std::size_t keys = 0;
  std::shared_lock lock(mutex_);
  for (const auto& [name, vec] : metrics_) keys += vec->Keys();
  return keys;
}

// Collectors run under the registry's shared lock, so one must not register metrics or collectors:
// that would wait for the lock its own thread holds.
std::string Registry::Expose() const {
  std::string out;
  std::shared_lock lock(mutex_);
  for (const auto& [name, vec] : metrics_) vec->Expose(out);
  for (const auto& collect : collectors_) collect(out);
  return out;
}

}  // namespace veil::metrics
