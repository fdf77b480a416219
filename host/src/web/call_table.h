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
// to its page at the call's site (a store of several sites). Without
// `sortByNumber` (numbers shown with digits hidden) the number column does
// not sort.
void CallTable(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing,
               const Parameters& filter, const std::string& currency, bool linkSites, bool sortByNumber = true);
// The pager of a list shown newest first a page at a time (rejected lines,
// alerts): "Newest" once past the first page, "Older" while more follow,
// `key` naming the last row shown. `kept`: the parameters both links keep.
void NewestFirstPager(HtmlWriter& html, const char* path, const Parameters& kept, bool pastFirst, bool more,
                      const char* keyName, const std::string& key);
// /extensions/EXT, with ?site=SITE when `site` is not empty.
std::string ExtensionPath(std::string_view extension, std::string_view site);
void Pager(HtmlWriter& html, const char* path, const CallPage& page, const Listing& listing,
           const Parameters& filter);

}  // namespace smdr::host::web
