/*
 * Defines the options that point a run at a central PostgreSQL store and the checks on their
 * values. The two validators run while CLI11 parses, each seeing a single value.
 * CheckForwardingOptions judges the combination, so it has to be called after parsing has filled
 * the CollectOptions.
 */
#include "commands/forward_options.h"

#include "commands/common_options.h"
#include "forward/central_connection.h"
#include "forward/central_schema.h"

namespace smdr::host {

CLI::Validator ConninfoValidator() {
  return CLI::Validator([](const std::string& conninfo) { return CheckConninfo(conninfo); }, "CONNINFO");
}

CLI::Validator SchemaNameValidator() {
  // CLI11 takes an empty string as acceptance and any other text as the error to report, hence the
  // bare "" for a good name.
  auto check = [](const std::string& name) -> std::string {
    if (IsSchemaName(name)) return "";
    return "takes a plain name (letters, digits, underscores; not starting with a digit or pg_), not \"" + name +
           "\"";
  };
  return CLI::Validator(check, "NAME");
}

void AddForwardingOptions(CLI::App& app, CollectOptions& o) {
  const char* group = "Forwarding to PostgreSQL";
  app.add_option("--forward", o.forwardConninfo,
                 "also send every stored call to a central PostgreSQL store (a libpq connection string or "
                 "postgresql:// URL, without a password), in the background: collection never waits for it")
      ->group(group)->check(ConninfoValidator());
  app.add_option("--forward-password-file", o.forwardPasswordFile,
                 "the PostgreSQL password; without it libpq's password file (PGPASSFILE) applies")
      ->group(group)->check(ReadableFile());
  app.add_option("--forward-schema", o.forwardSchema, "the PostgreSQL schema of the store")
      ->group(group)->check(SchemaNameValidator())->capture_default_str();
}

void CheckForwardingOptions(const CollectOptions& options) {
  // An empty connection string means no forwarding, so the --no-db rule below does not apply and a
  // password file would have no use.
  if (options.forwardConninfo.empty()) {
    if (!options.forwardPasswordFile.empty()) throw CLI::ValidationError("--forward-password-file needs --forward");
    return;
  }
  if (options.noDb) {
    throw CLI::ValidationError("--forward sends what the database holds: it cannot go with --no-db");
  }
}

}  // namespace smdr::host
