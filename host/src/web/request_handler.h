// Every request, below the socket: limits, authentication, routing, the
// security headers. A pure function of the request and the database, so
// that the fuzz target drives exactly what the server runs.
#pragma once

#include <optional>

#include "query/store_reader.h"
#include "web/exchange.h"

namespace smdr::host::web {

inline constexpr size_t kLongestPath = 1024;
inline constexpr size_t kMostHeaders = 64;
inline constexpr size_t kLargestHeaders = 16384;

// `db` reads the local database or the central store. The answer's `more`,
// when set, must be called with the same exclusive use of `db` as this call.
Response HandleRequest(StoreReader& db, const SiteSettings& settings, const Request& request);

// The answer to a request that does not pass the checks before the pages
// (size, method, Host, password); empty when it passes.
std::optional<Response> Refusal(const SiteSettings& settings, const Request& request);

// Whether the request passes the checks before the pages (size, method,
// Host, password): only then does HandleRequest read `db`.
bool ReachesPages(const SiteSettings& settings, const Request& request);

// The headers every answer carries.
void AddSecurityHeaders(Response& response);

}  // namespace smdr::host::web
