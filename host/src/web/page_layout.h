// The frame every HTML page shares: head, navigation, footer.
#pragma once

#include <string_view>

#include "web/html_writer.h"

namespace smdr::host::web {

enum class Section { kDashboard, kCalls, kRejected, kNone };

void BeginPage(HtmlWriter& html, std::string_view title, Section current);
void EndPage(HtmlWriter& html);

// The compiled-in style sheet served as /style.css.
extern const char kStyleSheet[];

}  // namespace smdr::host::web
