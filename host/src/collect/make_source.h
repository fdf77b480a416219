// Which source a collecting run reads, made from its options.
#pragma once

#include <memory>
#include <string>

#include "collect/options.h"
#include "sources/source.h"

namespace smdr::host {

class SqliteStore;
class TcpClientLink;
class FollowSource;

// `link` and `follow` point into the source when it is one of those kinds.
std::unique_ptr<Source> MakeSource(const CollectOptions& options, const std::string& input, SqliteStore* store,
                                   TcpClientLink*& link, FollowSource*& follow);

// The source's name before it is open, as the alerts about it say it.
std::string SourceLabel(const CollectOptions& options);

}  // namespace smdr::host
