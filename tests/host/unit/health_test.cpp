// The health pieces below a running collector: the registry's text format,
// the UTC times the ages are read from, the heartbeats' verdicts, and the
// parameters a central connection is opened with.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <optional>
#include <string>

#include "forward/central_connection.h"
#include "health/heartbeat.h"
#include "health/metric_registry.h"
#include "health/utc_text.h"

namespace smdr::host::health {
namespace {

// Samples are grouped by name in the order the names were first added: the third Add joins the
// first although a gauge was added between them, and its own help text is dropped.
TEST(MetricRegistry, TextEscapesLabelsAndHelpAndGroupsOneNameIntoOneFamily) {
  MetricRegistry registry;
  // The backslash and newline in the help, and the quote in the label as well, would break the
  // line-based format if written raw.
  registry.Add(MetricKind::kCounter, "smdr_lines_read_total", "Lines read\\from the source.\nSecond line",
               {{"source", "file:a\"b\\c\nd"}}, [] { return 3.0; });
  // A reader that returns nullopt leaves its family with HELP and TYPE but no sample, so an
  // unknown value does not pass for 0.
  registry.Add(MetricKind::kGauge, "smdr_spool_calls", "Calls in the spool.", {}, [] { return std::nullopt; });
  registry.Add(MetricKind::kCounter, "smdr_lines_read_total", "ignored", {{"source", "listen:0.0.0.0:5100"}},
               [] { return 12345678.0; });
  registry.AddInfo("smdr_build_info", "The build.", {{"version", "1.0.0"}});
  EXPECT_EQ(registry.Text(),
            "# HELP smdr_lines_read_total Lines read\\\\from the source.\\nSecond line\n"
            "# TYPE smdr_lines_read_total counter\n"
            "smdr_lines_read_total{source=\"file:a\\\"b\\\\c\\nd\"} 3\n"
            "smdr_lines_read_total{source=\"listen:0.0.0.0:5100\"} 12345678\n"
            "# HELP smdr_spool_calls Calls in the spool.\n"
            "# TYPE smdr_spool_calls gauge\n"
            "# HELP smdr_build_info The build.\n"
            "# TYPE smdr_build_info gauge\n"
            "smdr_build_info{version=\"1.0.0\"} 1\n");
}

// Values are read inside Collect, after the callback: in the second round taken becomes 2, so the
// gauges give 2 and 20. Reading before the callback would give 0 in the first round, and a kept
// value would stay at 1.
TEST(MetricRegistry, EachCollectTakesItsSnapshotFirstAndReadsEveryValueAgain) {
  MetricRegistry registry;
  int snapshots = 0;
  int taken = 0;
  registry.BeforeEachCollect([&] { taken = ++snapshots; });
  registry.Add(MetricKind::kGauge, "a", "A.", {}, [&] { return static_cast<double>(taken); });
  registry.Add(MetricKind::kGauge, "b", "B.", {}, [&] { return static_cast<double>(taken * 10); });
  for (int scrape = 1; scrape <= 3; ++scrape) {
    const auto families = registry.Collect();
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].metric.at(0).gauge.value, scrape);
    EXPECT_EQ(families[1].metric.at(0).gauge.value, scrape * 10);
  }
  // One snapshot per Collect, not one per metric: two metrics over three rounds make 3, not 6.
  EXPECT_EQ(snapshots, 3);
}

// T or a space may join date and time, and the Z may be missing. A fraction is cut off, so
// 10:42:07.250 gives the same second as 10:42:07. An offset such as +01:00 is refused, not
// converted.
TEST(UtcText, ReadsTheStoresTimesAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-05T10:42:07Z", 1767609727},
      {"2026-01-05 10:42:07", 1767609727},
      {"2026-01-05T10:42:07.250Z", 1767609727},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2026-01-05T10:42", std::nullopt},
      {"2026-13-05T10:42:07Z", std::nullopt},
      {"2026-01-05T24:00:00Z", std::nullopt},
      {"2026-01-05T10:42:07+01:00", std::nullopt},
      {"2026/01/05T10:42:07Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcTextSeconds(c.text), c.seconds) << c.text;
}

// The verdict needs a user, no waiting thread and an age above the bound: with a bound of 2000, an
// age of 2000 passes and 2001 is stuck. One waiting thread silences the heartbeat even while
// another is inside a step.
TEST(Heartbeat, StuckOnlyInsideAStepPastTheBound) {
  const struct {
    const char* what;
    int users;
    int waiting;
    int64_t sinceStampMs;
    std::optional<int64_t> stuck;
  } cases[] = {
      {"no thread on it", 0, 0, 10000, std::nullopt},
      {"waiting by design, however long", 1, 1, 10000, std::nullopt},
      {"inside a step within the bound", 1, 0, 2000, std::nullopt},
      {"inside a step past the bound", 1, 0, 2001, 2001},
      {"a second thread waits, the first is inside a step", 2, 1, 5000, std::nullopt},
  };
  for (const auto& c : cases) {
    Heartbeat heart;
    heart.users = c.users;
    heart.waiting = c.waiting;
    // The time is passed in, so no case has to sleep: a stamp of 997999 read at 1000000 gives the
    // age 2001.
    heart.stampMs = 1000000 - c.sinceStampMs;
    EXPECT_EQ(heart.StuckFor(1000000, 2000), c.stuck) << c.what;
  }
}

// HeartbeatOf hands out shared heartbeats, so each scope must put the counters back as it ends.
TEST(Heartbeat, AWriteStepOnTheReadingThreadLeavesTheWaitToTheWritingHeartbeat) {
  Heartbeat& reading = HeartbeatOf(Beat::kReading);
  Heartbeat& writing = HeartbeatOf(Beat::kWriting);
  {
    ThreadBeat thread(Beat::kReading);
    EXPECT_EQ(reading.users, 1);
    EXPECT_EQ(reading.waiting, 0);
    {
      // A step on a heartbeat other than the thread's own counts twice: as a user of the writing
      // one and as a waiter on the reading one. Leaving the scope undoes both.
      Step step(Beat::kWriting);
      EXPECT_EQ(writing.users, 1);
      EXPECT_EQ(writing.waiting, 0);
      // The reading thread waits for the write meanwhile.
      EXPECT_EQ(reading.waiting, 1);
      // Both stamps are now older than the bound of 2000, so only the waiting count keeps the
      // reading heartbeat quiet.
      const int64_t later = MonotonicNowMs() + 5000;
      EXPECT_TRUE(writing.StuckFor(later, 2000));
      EXPECT_FALSE(reading.StuckFor(later, 2000));
    }
    EXPECT_EQ(writing.users, 0);
    EXPECT_EQ(reading.waiting, 0);
    {
      WaitingByDesign wait;
      EXPECT_EQ(reading.waiting, 1);
    }
    EXPECT_EQ(reading.waiting, 0);
  }
  EXPECT_EQ(reading.users, 0);
  // A thread without a heartbeat waits without touching any.
  WaitingByDesign wait;
  EXPECT_EQ(reading.waiting, 0);
}

// What libpq makes of the parameters, read back from a connection being
// started (to a port where nothing listens: the values are what counts).
static std::map<std::string, std::string> Effective(const std::string& conninfo, const std::string* password) {
  const CentralParameters parameters = CentralConnectionParameters(conninfo, password);
  // The final 1 lets libpq expand a connection string passed as dbname. The call returns without
  // waiting for the connection.
  PGconn* connection = PQconnectStartParams(parameters.keywords.data(), parameters.values.data(), 1);
  std::map<std::string, std::string> values;
  PQconninfoOption* options = PQconninfo(connection);
  for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
    // Options without a value are left out, so a missing key means unset. The text is copied
    // because PQconninfoFree releases it.
    if (option->val != nullptr) values[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  PQfinish(connection);
  return values;
}

// Defaults fill only the gaps: the second string sets keepalives_idle to 1 and still gets the
// interval of 5. Host and port lists arrive unsplit.
TEST(CentralConnection, NoticesASilentServerUnlessTheConnectionStringSaysOtherwise) {
  const std::string password = "not-in-the-string";
  const struct {
    const char* conninfo;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"host=127.0.0.1 port=1 dbname=calls",
       {{"keepalives", "1"}, {"keepalives_idle", "10"}, {"keepalives_interval", "5"}, {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"}, {"connect_timeout", "10"}, {"dbname", "calls"},
        {"application_name", "smdr-host"}, {"password", password}}},
      {"host=127.0.0.1 port=1 dbname=calls keepalives_idle=1 tcp_user_timeout=2000 connect_timeout=2",
       {{"keepalives_idle", "1"}, {"tcp_user_timeout", "2000"}, {"connect_timeout", "2"},
        {"keepalives_interval", "5"}}},
      {"postgresql://smdr@127.0.0.1:1/calls?keepalives=0&application_name=site-7",
       {{"keepalives", "0"}, {"application_name", "site-7"}, {"user", "smdr"}, {"tcp_user_timeout", "30000"}}},
      {"host=127.0.0.1,127.0.0.2 port=1,2 dbname=calls target_session_attrs=read-write",
       {{"host", "127.0.0.1,127.0.0.2"}, {"port", "1,2"}, {"target_session_attrs", "read-write"},
        {"keepalives_count", "3"}}},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string> effective = Effective(c.conninfo, &password);
    for (const auto& [keyword, value] : c.expected) {
      const auto found = effective.find(keyword);
      // Ends the test here, since the next line would dereference the end iterator.
      ASSERT_NE(found, effective.end()) << c.conninfo << ": " << keyword;
      EXPECT_EQ(found->second, value) << c.conninfo << ": " << keyword;
    }
  }
  // Without a password file, libpq's own password file applies.
  EXPECT_EQ(Effective("host=127.0.0.1 port=1", nullptr).count("password"), 0u);
}

}  // namespace
}  // namespace smdr::host::health
