// SIGHUP: the collector opens its log file and its raw capture again under
// their names, so that logrotate can rename them and have every later line
// and byte written to new files, nothing lost and nothing doubled. The run
// goes on; a writer notices the request before its next write.
#pragma once

namespace smdr::host {

void InstallReopenSignal();
// How many reopen requests have arrived so far; a writer that has seen
// fewer reopens its file.
unsigned ReopenRequests();

}  // namespace smdr::host
