#include "alerts/call_alerts.h"

#include "alerts/outbox.h"
#include "alerts/week_hours.h"
#include "dates/civil_day.h"
#include "session/log_sink.h"

namespace smdr::host::alerts {

static const char kCallColumns[] =
    "SELECT c.id, c.call_start, c.extension, c.dialed_number, c.duration_s, c.destination, c.class, c.cost_cents,"
    " t.currency, e.name, e.department"
    " FROM calls c LEFT JOIN tariffs t ON t.id = c.tariff_id LEFT JOIN extensions e ON e.extension = c.extension";

static const std::string kCallById = std::string(kCallColumns) + " WHERE c.id = ?1";
// The rated calls of the site that started within the 60 minutes up to ?2.
static const std::string kWindow = std::string(kCallColumns) +
                                   " WHERE c.site = ?1 AND c.call_start > datetime(?2, '-60 minutes')"
                                   " AND c.call_start <= ?2 AND c.cost_cents IS NOT NULL ORDER BY c.call_start, c.id";
// The starts and costs of the site's rated calls less than 60 minutes
// before or after ?2: every 60 minutes that hold the call at ?2 lie within.
static const char kWindowCosts[] =
    "SELECT c.call_start, c.cost_cents FROM calls c"
    " WHERE c.site = ?1 AND c.call_start > datetime(?2, '-60 minutes') AND c.call_start < datetime(?2, '+60 minutes')"
    " AND c.cost_cents IS NOT NULL ORDER BY c.call_start";
// An alert of the rule whose window overlaps the one ending at ?3.
static const char kWindowAlerted[] =
    "SELECT 1 FROM alerts WHERE site = ?1 AND rule = ?2 AND kind = 'window'"
    " AND event_time > datetime(?3, '-60 minutes') AND event_time < datetime(?3, '+60 minutes') LIMIT 1";

CallAlerts::~CallAlerts() { Closing(preparedFor_); }

void CallAlerts::Closing(sqlite3* db) {
  if (db == nullptr || db != preparedFor_) return;
  callById_.reset();
  window_.reset();
  windowCosts_.reset();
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
  if (!prepare(kCallById, callById_) || !prepare(kWindow, window_) || !prepare(kWindowCosts, windowCosts_) ||
      !prepare(kWindowAlerted, windowAlerted_)) {
    error = std::string("cannot prepare the alerts' queries: ") + sqlite3_errmsg(db);
    callById_.reset();
    window_.reset();
    windowCosts_.reset();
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

// A field of a start YYYY-MM-DD HH:MM:SS.
static int FieldOf(std::string_view start, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count && i < start.size(); ++i) value = value * 10 + (start[i] - '0');
  return value;
}

static CivilDay DayOf(std::string_view start) {
  return CivilDay{FieldOf(start, 0, 4), FieldOf(start, 5, 2), FieldOf(start, 8, 2)};
}

// Seconds since 1970 of a start, as if the PBX's wall time were UTC.
static int64_t SecondsOf(std::string_view start) {
  return DayNumberOf(DayOf(start)) * 86400 + FieldOf(start, 11, 2) * 3600 + FieldOf(start, 14, 2) * 60 +
         FieldOf(start, 17, 2);
}

static CallFacts FactsOf(const CallRow& row) {
  CallFacts facts;
  facts.extension = row.extension;
  facts.dialedNumber = row.dialedNumber;
  facts.callClass = row.costCents ? row.callClass : std::string_view();
  facts.costCents = row.costCents;
  facts.durationSeconds = row.durationSeconds;
  const std::string_view start = row.callStart;
  facts.weekday = WeekdayOf(DayOf(start));
  facts.minute = FieldOf(start, 11, 2) * 60 + FieldOf(start, 14, 2);
  return facts;
}

namespace {
struct StartCost {
  std::string start;
  int64_t seconds = 0;
  int64_t cents = 0;
};
}  // namespace

// The window ends at a call's start: the 60 minutes up to it hold every
// call that started after its beginning. A PBX prints a call when it ends,
// so the calls come in the order of their ends, not their starts: the
// windows that hold the new call are those that end at it or at any call
// that started less than 60 minutes after it. The first of them over the
// limit that overlaps no window alerted already raises the alert.
bool CallAlerts::CheckWindow(sqlite3* db, const Rule& rule, const CallRow& row, std::string& error) {
  windowCosts_->Bind(site_).Bind(row.callStart);
  std::vector<StartCost> calls;
  Statement::Step step = Statement::Step::kRow;
  while ((step = windowCosts_->Next()) == Statement::Step::kRow) {
    const std::string_view start = windowCosts_->Text(0);
    calls.push_back({std::string(start), SecondsOf(start), windowCosts_->Int(1)});
  }
  windowCosts_->Reset();
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the calls of the hours around the call: ") + sqlite3_errmsg(db);
    return false;
  }
  const int64_t newStart = SecondsOf(row.callStart);
  size_t first = 0;  // the first call of the window that ends at calls[last]
  int64_t total = 0;
  for (size_t last = 0; last < calls.size(); ++last) {
    total += calls[last].cents;
    while (calls[first].seconds <= calls[last].seconds - 3600) total -= calls[first++].cents;
    // Calls of one start end one window together.
    if (last + 1 < calls.size() && calls[last + 1].seconds == calls[last].seconds) continue;
    if (calls[last].seconds < newStart || total <= rule.costPerHourCents) continue;
    bool alerted = false;
    if (!WindowAlerted(db, rule, calls[last].start, alerted, error)) return false;
    if (alerted) continue;
    return RaiseWindow(db, rule, calls[last].start, error);
  }
  return true;
}

bool CallAlerts::WindowAlerted(sqlite3* db, const Rule& rule, const std::string& end, bool& alerted,
                               std::string& error) {
  const Statement::Step step = windowAlerted_->Bind(site_).Bind(rule.name).Bind(end).Next();
  windowAlerted_->Reset();
  alerted = step == Statement::Step::kRow;
  if (step != Statement::Step::kFailed) return true;
  error = std::string("cannot read the earlier alerts: ") + sqlite3_errmsg(db);
  return false;
}

bool CallAlerts::RaiseWindow(sqlite3* db, const Rule& rule, const std::string& end, std::string& error) {
  window_->Bind(site_).Bind(end);
  std::vector<AlertCall> calls;
  Statement::Step step = Statement::Step::kRow;
  while ((step = window_->Next()) == Statement::Step::kRow) calls.push_back(CallOfRow(*window_));
  window_->Reset();
  if (step != Statement::Step::kDone || calls.empty()) {
    error = std::string("cannot read the calls of the window: ") + sqlite3_errmsg(db);
    return false;
  }
  NewAlert alert = NewAlertOf(rule, "window", calls.front().id, end);
  alert.text = WindowAlertText({alert.uid, site_, rule.name}, rule.costPerHourCents, calls);
  return Write(db, alert, error);
}

NewAlert CallAlerts::NewAlertOf(const Rule& rule, const char* kind, int64_t callId, std::string eventTime) const {
  NewAlert alert;
  alert.uid = NewAlertUid();
  alert.site = site_;
  alert.rule = rule.name;
  alert.kind = kind;
  alert.callId = callId;
  alert.eventTime = std::move(eventTime);
  alert.channels = rule.notify;
  return alert;
}

bool CallAlerts::Write(sqlite3* db, const NewAlert& alert, std::string& error) {
  std::vector<std::string> lost;
  if (!WriteAlert(db, alert, lost, error)) return false;
  // The alert goes to its other channels.
  for (const std::string& why : lost) Log().Host(LogLevel::kError, "alerts: " + alert.text.subject + ": " + why);
  wrote_ = true;
  return true;
}

bool CallAlerts::RaiseFor(sqlite3* db, const Rule& rule, int64_t callId, const CallRow& row, const CallFacts& facts,
                          std::optional<AlertCall>& call, std::string& error) {
  if (rule.kind == RuleKind::kRate) return !row.costCents || CheckWindow(db, rule, row, error);
  if (!CallMatches(rule, facts)) return true;
  if (!call) {
    call.emplace();
    if (!LoadCall(callId, *call, error)) {
      call.reset();
      return false;
    }
  }
  NewAlert alert = NewAlertOf(rule, "call", callId, std::string(row.callStart));
  alert.text = CallAlertText({alert.uid, site_, rule.name}, *call);
  return Write(db, alert, error);
}

// No alert that cannot be written keeps its call out of the database: the
// failure is logged and the call stored. Only when SQLite took the whole
// transaction back (a full disk) is the call gone too, and the store hears
// of it.
bool CallAlerts::Unwritten(sqlite3* db, const std::string& what, std::string& error) {
  if (sqlite3_get_autocommit(db) != 0) {
    error = what;
    return false;
  }
  Log().Host(LogLevel::kError, "alerts: " + what + "; the call is stored without it");
  return true;
}

bool CallAlerts::CallStored(sqlite3* db, int64_t callId, const CallRow& row, bool replayed, std::string& error) {
  if (!raise_ && !replayed) return true;
  lastStoredMs_.store(WallNowMs(), std::memory_order_relaxed);
  std::string why;
  if (!Prepare(db, why)) return Unwritten(db, "no rule could be applied to the call of " + std::string(row.callStart) + ": " + why, error);
  const CallFacts facts = FactsOf(row);
  std::optional<AlertCall> call;
  for (const Rule& rule : config_.rules) {
    why.clear();
    if (RaiseFor(db, rule, callId, row, facts, call, why)) continue;
    if (!Unwritten(db, "the alert of the rule " + rule.name + " for the call of " + std::string(row.callStart) + " (id " +
                           std::to_string(callId) + ") could not be written: " + why,
                   error)) {
      return false;
    }
  }
  return true;
}

void CallAlerts::Committed() {
  if (!wrote_) return;
  wrote_ = false;
  if (wake_) wake_();
}

}  // namespace smdr::host::alerts
