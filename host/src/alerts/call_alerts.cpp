#include "alerts/call_alerts.h"

#include "alerts/outbox.h"
#include "alerts/week_hours.h"
#include "dates/civil_day.h"

namespace smdr::host::alerts {

static const char kCallColumns[] =
    "SELECT c.id, c.call_start, c.extension, c.dialed_number, c.duration_s, c.destination, c.class, c.cost_cents,"
    " t.currency, e.name, e.department"
    " FROM calls c LEFT JOIN tariffs t ON t.id = c.tariff_id LEFT JOIN extensions e ON e.extension = c.extension";

static const std::string kCallById = std::string(kCallColumns) + " WHERE c.id = ?1";
// The rated calls of the site that started within the 60 minutes up to ?2,
// on the identity index (site, start).
static const std::string kWindow = std::string(kCallColumns) +
                                   " WHERE c.site = ?1 AND c.call_start > datetime(?2, '-60 minutes')"
                                   " AND c.call_start <= ?2 AND c.cost_cents IS NOT NULL ORDER BY c.call_start, c.id";
// An alert of the rule whose window overlaps the one ending at ?3.
static const char kWindowAlerted[] =
    "SELECT 1 FROM alerts WHERE site = ?1 AND rule = ?2 AND kind = 'window'"
    " AND event_time > datetime(?3, '-60 minutes') AND event_time < datetime(?3, '+60 minutes') LIMIT 1";

CallAlerts::~CallAlerts() { Closing(preparedFor_); }

void CallAlerts::Closing(sqlite3* db) {
  if (db == nullptr || db != preparedFor_) return;
  callById_.reset();
  window_.reset();
  windowAlerted_.reset();
  preparedFor_ = nullptr;
}

bool CallAlerts::Prepare(sqlite3* db, std::string& error) {
  if (db == preparedFor_) return true;
  Closing(preparedFor_);
  auto prepare = [db](std::string_view sql, std::unique_ptr<Statement>& statement) {
    statement = std::make_unique<Statement>(db, sql, Statement::Use::kKept);
    return statement->ok();
  };
  if (!prepare(kCallById, callById_) || !prepare(kWindow, window_) || !prepare(kWindowAlerted, windowAlerted_)) {
    error = std::string("cannot prepare the alerts' queries: ") + sqlite3_errmsg(db);
    callById_.reset();
    window_.reset();
    windowAlerted_.reset();
    return false;
  }
  preparedFor_ = db;
  return true;
}

static std::optional<std::string> OptionalText(const Statement& statement, int column) {
  if (auto text = statement.OptionalText(column)) return std::string(*text);
  return std::nullopt;
}

static AlertCall CallOfRow(const Statement& statement) {
  AlertCall call;
  call.id = statement.Int(0);
  call.start = statement.Text(1);
  call.extension = statement.Text(2);
  call.dialedNumber = statement.Text(3);
  call.durationSeconds = statement.Int(4);
  call.destination = OptionalText(statement, 5);
  call.callClass = OptionalText(statement, 6);
  call.costCents = statement.OptionalInt(7);
  call.currency = OptionalText(statement, 8);
  call.name = OptionalText(statement, 9);
  call.department = OptionalText(statement, 10);
  return call;
}

bool CallAlerts::LoadCall(int64_t callId, AlertCall& call, std::string& error) {
  const bool row = callById_->Bind(callId).Next() == Statement::Step::kRow;
  if (row) call = CallOfRow(*callById_);
  callById_->Reset();
  if (row) return true;
  error = std::string("cannot read the stored call back: ") + sqlite3_errmsg(preparedFor_);
  return false;
}

static CallFacts FactsOf(const CallRow& row) {
  CallFacts facts;
  facts.extension = row.extension;
  facts.dialedNumber = row.dialedNumber;
  facts.callClass = row.costCents ? row.callClass : std::string_view();
  facts.costCents = row.costCents;
  facts.durationSeconds = row.durationSeconds;
  const std::string_view start = row.callStart;  // YYYY-MM-DD HH:MM:SS
  auto number = [&start](size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count && i < start.size(); ++i) value = value * 10 + (start[i] - '0');
    return value;
  };
  facts.weekday = WeekdayOf(CivilDay{number(0, 4), number(5, 2), number(8, 2)});
  facts.minute = number(11, 2) * 60 + number(14, 2);
  return facts;
}

bool CallAlerts::CheckWindow(sqlite3* db, const Rule& rule, const CallRow& row, std::string& error) {
  window_->Bind(site_).Bind(row.callStart);
  std::vector<AlertCall> calls;
  int64_t total = 0;
  Statement::Step step = Statement::Step::kRow;
  while ((step = window_->Next()) == Statement::Step::kRow) {
    calls.push_back(CallOfRow(*window_));
    total += calls.back().costCents.value_or(0);
  }
  window_->Reset();
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the calls of the last hour: ") + sqlite3_errmsg(db);
    return false;
  }
  if (total <= rule.costPerHourCents) return true;
  step = windowAlerted_->Bind(site_).Bind(rule.name).Bind(row.callStart).Next();
  windowAlerted_->Reset();
  if (step == Statement::Step::kRow) return true;  // this window has had its alert
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the earlier alerts: ") + sqlite3_errmsg(db);
    return false;
  }
  NewAlert alert{NewAlertUid(), site_, rule.name, "window", calls.front().id, row.callStart, {}, rule.notify};
  alert.text = WindowAlertText({alert.uid, site_, rule.name}, rule.costPerHourCents, calls);
  if (!WriteAlert(db, alert, error)) return false;
  wrote_ = true;
  return true;
}

bool CallAlerts::CallStored(sqlite3* db, int64_t callId, const CallRow& row, bool replayed, std::string& error) {
  if (!raise_ && !replayed) return true;
  lastStoredMs_.store(WallNowMs(), std::memory_order_relaxed);
  if (!Prepare(db, error)) return false;
  const CallFacts facts = FactsOf(row);
  std::optional<AlertCall> call;
  for (const Rule& rule : config_.rules) {
    if (rule.kind == RuleKind::kRate && row.costCents) {
      if (!CheckWindow(db, rule, row, error)) return false;
      continue;
    }
    if (!CallMatches(rule, facts)) continue;
    if (!call) {
      call.emplace();
      if (!LoadCall(callId, *call, error)) return false;
    }
    NewAlert alert{NewAlertUid(), site_, rule.name, "call", callId, row.callStart, {}, rule.notify};
    alert.text = CallAlertText({alert.uid, site_, rule.name}, *call);
    if (!WriteAlert(db, alert, error)) return false;
    wrote_ = true;
  }
  return true;
}

void CallAlerts::Committed() {
  if (!wrote_) return;
  wrote_ = false;
  if (wake_) wake_();
}

}  // namespace smdr::host::alerts
