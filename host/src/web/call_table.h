// The call table and its pager, shared by the call list and an extension's
// page.
#pragma once

#include <string>

#include "web/call_listing.h"
#include "web/html_writer.h"
#include "web/query_string.h"

namespace smdr::host::web {

// `filter`: the parameters every link of the table keeps; `path` the page
// the sorting and paging links lead to. With `linkSites` an extension links
// to its page at the call's site (a store of several sites).
void CallTable(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing,
               const Parameters& filter, const std::string& currency, bool linkSites);
// /extensions/EXT, with ?site=SITE when `site` is not empty.
std::string ExtensionPath(std::string_view extension, std::string_view site);
void Pager(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing,
           const Parameters& filter);

}  // namespace smdr::host::web
