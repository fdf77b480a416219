// The metrics of one process in one place: each is a name, a help text,
// its labels and how its value is read when the metrics are asked for.
// Counters kept elsewhere (the session's tally, the outbox) are read where
// they are made, so /metrics, the summary line and `status` tell the same
// figures. Registering one more metric is one call.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <prometheus/metric_family.h>

namespace smdr::host::health {

using Labels = std::vector<std::pair<std::string, std::string>>;

enum class MetricKind { kCounter, kGauge };

// One sample of a metric: its labels and its value.
struct Sample {
  Labels labels;
  double value = 0;
};

// The value now; empty leaves the sample out (nothing known yet, or the
// database cannot be read at this moment).
using ReadValue = std::function<std::optional<double>()>;
// Every sample of a metric whose label values are known only when read
// (one per source, per reason).
using ReadSamples = std::function<std::vector<Sample>()>;

class MetricRegistry {
 public:
  // A metric of one sample. Names follow Prometheus' rules: counters end
  // in _total, units are spelled out (_seconds, _bytes).
  void Add(MetricKind kind, std::string name, std::string help, Labels labels, ReadValue read);
  // A metric whose samples are read together.
  void AddMany(MetricKind kind, std::string name, std::string help, ReadSamples read);
  // An info metric: a gauge of 1 whose labels say what runs.
  void AddInfo(std::string name, std::string help, Labels labels);
  // Runs before each Collect reads the metrics: a snapshot that several of
  // them read (one read of the database per scrape).
  void BeforeEachCollect(std::function<void()> snapshot);

  // Every metric read now, in the order registered; samples of one name
  // registered apart go into one family.
  std::vector<prometheus::MetricFamily> Collect() const;
  // The same in Prometheus' text exposition format (version 0.0.4).
  std::string Text() const;

 private:
  struct Entry {
    MetricKind kind;
    std::string name;
    std::string help;
    ReadSamples read;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::function<void()>> snapshots_;
};

// The Content-Type of Text().
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace smdr::host::health
