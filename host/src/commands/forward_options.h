// The options that name a central PostgreSQL store, shared by collecting
// runs (--forward ...) and `smdr-host forward`.
#pragma once

#include <CLI/CLI.hpp>

#include "collect/options.h"

namespace smdr::host {

// A libpq connection string or URL that parses and holds no password.
CLI::Validator ConninfoValidator();
// A plain identifier for the schema (see IsSchemaName).
CLI::Validator SchemaNameValidator();

// --forward, --forward-password-file and --forward-schema on a collecting run.
void AddForwardingOptions(CLI::App& app, CollectOptions& options);
// Throws CLI::ValidationError when the forwarding options do not fit the
// rest of the run.
void CheckForwardingOptions(const CollectOptions& options);

}  // namespace smdr::host
