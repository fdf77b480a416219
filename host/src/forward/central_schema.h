// The central store's tables, in a schema the user names: created and
// upgraded on first contact, the version in the schema's own table.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

namespace smdr::host {

inline constexpr int kCentralSchemaVersion = 9;

// A plain identifier: a letter or underscore, then letters, digits and
// underscores, at most 63 bytes, not starting with pg_ (reserved).
bool IsSchemaName(std::string_view name);
// The name in double quotes, for SQL text (names cannot be bound).
std::string QuotedName(std::string_view name);

// Brings `schema` on the server to kCentralSchemaVersion, each step in one
// transaction, serialised against other hosts doing the same; then creates
// this session's staging tables. False with `error` set when the schema is
// newer than this smdr-host or a statement failed.
bool PrepareCentral(PGconn* connection, const std::string& schema, std::string& error);

// For a run that only compares: `schema` is there, of kCentralSchemaVersion,
// and nothing is created or upgraded. False with `error` set otherwise.
bool CheckCentral(PGconn* connection, const std::string& schema, std::string& error);

}  // namespace smdr::host
