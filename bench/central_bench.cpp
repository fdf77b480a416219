// The central store's reads beside their own queries: runs a report or a
// page of `serve --pg` once against the central store, and writes the
// statements it ran as a psql script (the yardstick: the same queries in
// psql, in one snapshot) or prints their plans.
//   smdr_central_bench --pg CONNINFO --password-file FILE --schema NAME
//     (--report extension|department | --page PATH[?QUERY]) (--sql FILE | --plans)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "forward/central_reader.h"
#include "query/call_report.h"
#include "web/request_handler.h"

namespace {

using smdr::host::SqlValue;

struct Statement {
  std::string sql;
  std::vector<SqlValue> values;
};

// Passes every query on to the central store and keeps a copy of it.
class Recording final : public smdr::host::StoreReader {
 public:
  explicit Recording(smdr::host::StoreReader& store) : store_(store) {}
  smdr::host::Engine engine() const override { return store_.engine(); }
  std::string Table(std::string_view name) const override { return store_.Table(name); }
  std::unique_ptr<smdr::host::StoreRows> Run(const std::string& sql, const std::vector<SqlValue>& values) override {
    statements.push_back({sql, values});
    return store_.Run(sql, values);
  }
  std::string error() const override { return store_.error(); }
  bool BeginRead(std::string& error) override { return store_.BeginRead(error); }
  void EndRead() override { store_.EndRead(); }

  std::vector<Statement> statements;

 private:
  smdr::host::StoreReader& store_;
};

std::string Literal(const SqlValue& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  std::string text = "'";
  for (const char c : std::get<std::string>(value)) {
    if (c == '\'') text += '\'';
    text += c;
  }
  return text + "'";
}

bool WriteScript(const std::vector<Statement>& statements, const std::string& path) {
  std::ofstream out(path);
  // Planned for their values each time, as libpq's unnamed statements are
  // (a prepared statement run often would switch to a generic plan).
  out << "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;\nSET LOCAL plan_cache_mode = force_custom_plan;\n";
  for (size_t i = 0; i < statements.size(); ++i) {
    const Statement& statement = statements[i];
    out << "PREPARE q" << i << " AS " << smdr::host::NumberedParameters(statement.sql) << ";\nEXECUTE q" << i;
    for (size_t v = 0; v < statement.values.size(); ++v) out << (v == 0 ? "(" : ", ") << Literal(statement.values[v]);
    out << (statement.values.empty() ? "" : ")") << ";\n";
  }
  out << "COMMIT;\n";
  return static_cast<bool>(out);
}

bool PrintPlans(smdr::host::StoreReader& store, const std::vector<Statement>& statements) {
  std::string error;
  if (!store.BeginRead(error)) return false;
  for (const Statement& statement : statements) {
    std::printf("\n%s\n", statement.sql.c_str());
    smdr::host::ReadQuery plan(store, "EXPLAIN (ANALYZE, BUFFERS, COSTS OFF) " + statement.sql, statement.values);
    while (plan.Next()) std::printf("  %s\n", plan.Text(0).c_str());
    if (!plan.ok()) {
      std::fprintf(stderr, "cannot explain: %s\n", plan.error().c_str());
      return false;
    }
  }
  store.EndRead();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  smdr::host::CentralSource source;
  std::string report, page, sqlPath;
  bool plans = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--pg") source.conninfo = next, ++i;
    else if (arg == "--password-file") source.passwordFile = next, ++i;
    else if (arg == "--schema") source.schema = next, ++i;
    else if (arg == "--report") report = next, ++i;
    else if (arg == "--page") page = next, ++i;
    else if (arg == "--sql") sqlPath = next, ++i;
    else if (arg == "--plans") plans = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  smdr::host::CentralReader central(source);
  std::string error;
  if (!central.Connect(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Recording recording(central);
  if (!report.empty()) {
    smdr::host::CallReport rows;
    smdr::host::ReportContext context;
    const auto grouping = smdr::host::GroupingNamed(report);
    if (!grouping || !recording.BeginRead(error) ||
        !smdr::host::LoadCallReport(recording, {}, *grouping, rows, error, &context)) {
      std::fprintf(stderr, "the report failed: %s\n", error.c_str());
      return 1;
    }
    recording.EndRead();
  } else {
    const size_t question = page.find('?');
    smdr::host::web::Request request;
    request.method = "GET";
    request.path = page.substr(0, question);
    request.query = question == std::string::npos ? "" : page.substr(question + 1);
    const smdr::host::web::Response answer = smdr::host::web::HandleRequest(recording, {}, request);
    if (answer.status != 200) {
      std::fprintf(stderr, "%s answered %d: %s\n", page.c_str(), answer.status, answer.body.c_str());
      return 1;
    }
  }
  if (plans) return PrintPlans(central, recording.statements) ? 0 : 1;
  return WriteScript(recording.statements, sqlPath) ? 0 : 1;
}
