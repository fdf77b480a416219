// `smdr-host serve`: the web pages over a database, read-only.
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "people/people_settings.h"
#include "web/web_server.h"

namespace smdr::host {

// Declares the subcommand and leaves in `action` what to run once parsing is over. CLI11 holds
// references into the options and calls the callback after this function has returned, so the
// options live in shared_ptrs that the callback also holds. `action` is captured by reference and
// must therefore outlive the parsing.
void AddServeCommand(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<web::ServeOptions>();
  CLI::App* command = app.add_subcommand(
      "serve", "web pages of the calls in a database: dashboard, call list, CSV, rejected lines, alerts (a login once an "
      "account exists)");
  // capture_default_str copies the value the field holds at this moment into the help text, here
  // and for the options below. A default changed in `options` after this point would not show in
  // --help.
  command->add_option("--db", options->dbPath,
                      "the database, its pages read-only (logins write their sessions and the access log; an older "
                      "one is upgraded first, once, when this user may write it)")
      ->capture_default_str();
  AddCentralOptions(*command, options->central);
  command->add_option("--listen", options->listen, "the address to serve on (port 0: a free one)")
      ->check(EndpointValidator(true))
      ->capture_default_str();
  // ReadableFile() looks at the path while the command line is parsed; this function does not read
  // the password itself and only passes the path on in ServeOptions. The same holds for the
  // certificate and key paths below.
  command->add_option("--password-file", options->passwordFile,
                      "HTTP Basic: every page needs the password on this file's first line (any user name)")
      ->check(ReadableFile());
  command->add_option("--tls-cert", options->tlsCert, "serve HTTPS with this PEM certificate (chain)")
      ->check(ReadableFile());
  command->add_option("--tls-key", options->tlsKey, "the PEM private key of --tls-cert")->check(ReadableFile());
  command->add_flag("--insecure-http", options->insecureHttp,
                    "serve plain HTTP on an address other machines reach (the log warns)");
  // A plain option, unlike the collector's --config that AddSettingsFileOption installs with
  // set_config: CLI11 does not load this file, the callback does. The path has its own shared
  // string because it is needed only until the callback has read the file into options->settings.
  auto configPath = std::make_shared<std::string>();
  command->add_option("--config", *configPath, "the settings file: mask_digits, what each role sees of a number")
      ->check(ReadableFile());
  // Ten seconds to 7 days (604,800 s); the lifetime below may reach 30 days (2,592,000 s). Each
  // range checks its own number alone and does not compare the two.
  command->add_option("--session-idle", options->limits.idleSeconds,
                      "a login ends after this many seconds without a request")
      ->check(CLI::Range(int64_t{10}, int64_t{7} * 86400))
      ->capture_default_str();
  command->add_option("--session-lifetime", options->limits.lifetimeSeconds,
                      "and this many seconds after it began, whatever")
      ->check(CLI::Range(int64_t{10}, int64_t{30} * 86400))
      ->capture_default_str();
  // Hand-written text: nothing in it is derived from the options or the pages. A change to a
  // page's parameters, the login delays or the exit statuses has to be repeated here.
  command->footer(
      "Pages: / (dashboard; period=today|this_week|last_week|this_month|last_month, or from=&to=; site),\n"
      "/calls and /calls.csv (since, until, site, extension, department, number_prefix, class, min_cost,\n"
      "min_duration; sort=start|duration|extension|number|cost, order=asc|desc, limit),\n"
      "/extensions/EXT (site; without it, where EXT has calls at several sites, a choice of them),\n"
      "/rejected (since, until, site), /alerts (since, until, state=pending|sent|failed, site), /healthz,\n"
      "/metrics (Prometheus' text format: requests by page and status, the database's size, the age of the\n"
      "newest call).\n"
      "With --pg each page runs its queries in the central store, in one snapshot of it, so every page\n"
      "shows what the store holds at that moment; while the server is away a page answers 503, and the\n"
      "next one after it is back answers again.\n"
      "Logins: once the database (or, with --pg, the central store) holds an account (smdr-host users add), or\n"
      "with --password-file (an admin named admin), every page but /style.css needs a login, on loopback too:\n"
      "the form of /login (a session cookie, HttpOnly, SameSite=Strict, Secure under TLS, ended by /logout,\n"
      "--session-idle or --session-lifetime), or HTTP Basic for scripts. After failed logins of an account or\n"
      "from an address, the next is refused with 429 and Retry-After for 1 s doubling to 30 s. Each page is\n"
      "read within the account's scope, numbers masked as --config's mask_digits says for its role, and\n"
      "logged in the access log (smdr-host audit).\n"
      "An address other than loopback needs a login (--password-file or accounts) and --tls-cert/--tls-key (or\n"
      "--insecure-http).\n"
      "Exit status: 0 stopped by SIGINT or SIGTERM, 1 the database is missing, newer than this smdr-host,\n"
      "or older and not writable here to upgrade it (or the central store cannot be reached or has no such\n"
      "schema),\n"
      "2 wrong command line, 4 the address cannot be listened on.");
  // Runs during parsing, once this subcommand's options are filled in. What it throws as
  // CLI::ValidationError is handled like any other command line error, before a server exists. The
  // settings file is read before ServeOptionsProblem, so that check sees the complete options.
  command->callback([options, configPath, &action] {
    CheckCentralOptions(options->central);
    if (!configPath->empty()) {
      std::string error;
      if (!people::ReadPeopleSettings(*configPath, options->settings, error)) throw CLI::ValidationError(error);
    }
    const std::string problem = web::ServeOptionsProblem(*options);
    if (!problem.empty()) throw CLI::ValidationError(problem);
    // Set here and not by an option: the site name passed along for the upgrade of an older
    // database.
    options->upgradeSite = DefaultSiteName();
    // The server is started by whoever runs `action`, not inside the parser. The lambda holds its
    // own copy of the shared_ptr, so the options stay alive for as long as the action does, even
    // after the CLI::App and its callback are gone.
    action = [options] { return web::Serve(*options); };
  });
}

}  // namespace smdr::host
