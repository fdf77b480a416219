// `smdr-host serve`: the web pages over a database, read-only.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "web/web_server.h"

namespace smdr::host {

void AddServeCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<web::ServeOptions>();
  CLI::App* command = app.add_subcommand(
      "serve", "web pages of the calls in a database: dashboard, call list, CSV, rejected lines (read-only)");
  command->add_option("--db", options->dbPath, "the database, opened read-only")->capture_default_str();
  AddCentralOptions(*command, options->central);
  command->add_option("--listen", options->listen, "the address to serve on (port 0: a free one)")
      ->check(EndpointValidator(true))
      ->capture_default_str();
  command->add_option("--password-file", options->passwordFile,
                      "HTTP Basic: every page needs the password on this file's first line (any user name)")
      ->check(ReadableFile());
  command->add_option("--tls-cert", options->tlsCert, "serve HTTPS with this PEM certificate (chain)")
      ->check(ReadableFile());
  command->add_option("--tls-key", options->tlsKey, "the PEM private key of --tls-cert")->check(ReadableFile());
  command->add_flag("--insecure-http", options->insecureHttp,
                    "serve plain HTTP on an address other machines reach (the log warns)");
  command->footer(
      "Pages: / (dashboard; period=today|this_week|last_week|this_month|last_month, or from=&to=),\n"
      "/calls and /calls.csv (since, until, extension, department, number_prefix, class, min_cost,\n"
      "min_duration; sort=start|duration|extension|number|cost, order=asc|desc, limit), /extensions/EXT,\n"
      "/rejected, /healthz, /metrics (Prometheus' text format: requests by page and status, the database's\n"
      "size, the age of the newest call).\n"
      "With --pg each page runs its queries in the central store, in one snapshot of it, so every page\n"
      "shows what the store holds at that moment; while the server is away a page answers 503, and the\n"
      "next one after it is back answers again.\n"
      "An address other than loopback needs --password-file and --tls-cert/--tls-key (or --insecure-http).\n"
      "Exit status: 0 stopped by SIGINT or SIGTERM, 1 the database is missing or of another schema version\n"
      "(or the central store cannot be reached or has no such schema),\n"
      "2 wrong command line, 4 the address cannot be listened on.");
  command->callback([options, &action] {
    CheckCentralOptions(options->central);
    const std::string problem = web::ServeOptionsProblem(*options);
    if (!problem.empty()) throw CLI::ValidationError(problem);
    action = [options] { return web::Serve(*options); };
  });
}

}  // namespace smdr::host
