/*
 * Keeps a list of readers and turns them into Prometheus text on request. Add and AddInfo wrap a
 * single value as a list of samples and end in AddMany, so Collect deals with one form only. Text
 * builds on Collect, then escapes the help texts and serializes. No value is kept here between two
 * calls.
 */
#include "health/metric_registry.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <sstream>

namespace smdr::host::health {

void MetricRegistry::Add(MetricKind kind, std::string name, std::string help, Labels labels, ReadValue read) {
  AddMany(kind, std::move(name), std::move(help),
          [labels = std::move(labels), read = std::move(read)]() -> std::vector<Sample> {
            const std::optional<double> value = read();
            if (!value) return {};
            return {Sample{labels, *value}};
          });
}

void MetricRegistry::AddMany(MetricKind kind, std::string name, std::string help, ReadSamples read) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({kind, std::move(name), std::move(help), std::move(read)});
}

void MetricRegistry::AddInfo(std::string name, std::string help, Labels labels) {
  Add(MetricKind::kGauge, std::move(name), std::move(help), std::move(labels), [] { return 1.0; });
}

static prometheus::ClientMetric MetricOf(MetricKind kind, const Sample& sample) {
  prometheus::ClientMetric metric;
  for (const auto& [name, value] : sample.labels) metric.label.push_back({name, value});
  switch (kind) {
    case MetricKind::kCounter:
      metric.counter.value = sample.value;
      break;
    case MetricKind::kGauge:
      metric.gauge.value = sample.value;
      break;
  }
  return metric;
}

static prometheus::MetricType TypeOf(MetricKind kind) {
  switch (kind) {
    case MetricKind::kCounter:
      return prometheus::MetricType::Counter;
    case MetricKind::kGauge:
      return prometheus::MetricType::Gauge;
  }
  return prometheus::MetricType::Untyped;
}

void MetricRegistry::BeforeEachCollect(std::function<void()> snapshot) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshots_.push_back(std::move(snapshot));
}

std::vector<prometheus::MetricFamily> MetricRegistry::Collect() const {
  std::vector<Entry> entries;
  std::vector<std::function<void()>> snapshots;
  {
    // The lists are copied so that the callbacks run without mutex_: a slow read does not block a
    // registration, and a callback may itself register a metric without a deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    entries = entries_;
    snapshots = snapshots_;
  }
  // Snapshots run before any reader, since readers take their values from what these store.
  for (const auto& snapshot : snapshots) snapshot();
  std::vector<prometheus::MetricFamily> families;
  for (const Entry& entry : entries) {
    // The first entry of a name sets the family's help and type, while MetricOf fills the value by
    // each entry's own kind. Entries that share a name must therefore share a kind.
    auto family = std::find_if(families.begin(), families.end(),
                               [&entry](const prometheus::MetricFamily& f) { return f.name == entry.name; });
    if (family == families.end()) {
      families.push_back({entry.name, entry.help, TypeOf(entry.kind), {}});
      // push_back may move the elements, so the iterator is taken anew.
      family = families.end() - 1;
    }
    // A family with no sample is still listed: its HELP and TYPE say the
    // metric exists.
    for (const Sample& sample : entry.read()) family->metric.push_back(MetricOf(entry.kind, sample));
  }
  return families;
}

// The text format escapes a backslash and a line end in HELP; the
// serializer of prometheus-cpp 1.0 (Debian 12's) writes HELP as it is, so
// its texts are escaped here. Label values it escapes itself.
static std::string EscapedHelp(const std::string& help) {
  std::string escaped;
  // Going character by character never escapes an added backslash again: a\b becomes a\\b.
  for (const char c : help) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string MetricRegistry::Text() const {
  std::vector<prometheus::MetricFamily> families = Collect();
  for (prometheus::MetricFamily& family : families) family.help = EscapedHelp(family.help);
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace smdr::host::health
