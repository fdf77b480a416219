// The frame every HTML page shares: head, navigation, footer.
#pragma once

#include <string_view>

#include "web/html_writer.h"
#include "web/viewer.h"

namespace smdr::host::web {

enum class Section { kDashboard, kCalls, kRejected, kAlerts, kNone };

// Which clock the times of a page come from, as its footer says.
enum class TimeBasis {
  kPbx,        // calls: the PBX's own wall time
  kReception,  // rejected lines: when the host received them, UTC
  kAlerts,     // events in PBX time, raised and sent in UTC
};

// With `viewer` signed in, the header names them and holds the logout form.
void BeginPage(HtmlWriter& html, std::string_view title, Section current, const Viewer& viewer = Viewer());
void EndPage(HtmlWriter& html, TimeBasis basis = TimeBasis::kPbx);

// The compiled-in style sheet served as /style.css.
extern const char kStyleSheet[];

}  // namespace smdr::host::web
