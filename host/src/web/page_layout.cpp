/*
 * Writes the parts of an HTML page that surround its content, and holds the style sheet they link
 * to. BeginPage writes everything up to the heading and leaves the main element open; the page
 * then adds its content through the same writer, and EndPage closes what was opened. Nothing is
 * kept between the two calls, so a page that skips EndPage or calls it twice gets unbalanced
 * markup. Fixed text goes through Markup, while the title, the viewer's name and role and the form
 * token go through Text and are escaped.
 */
#include "web/page_layout.h"

namespace smdr::host::web {

// Writes one navigation link in three steps: the opening tag without its closing bracket, the
// optional marker of the current page, then the bracket, label and end tag. A new section needs a
// case in both switches and a place in BeginPage's list, or its link lacks its address or label,
// or is not shown.
static void NavLink(HtmlWriter& html, Section section, Section current) {
  const bool here = section == current;
  switch (section) {
    case Section::kDashboard: html.Markup("<a href=\"/\""); break;
    case Section::kCalls: html.Markup("<a href=\"/calls\""); break;
    case Section::kRejected: html.Markup("<a href=\"/rejected\""); break;
    case Section::kAlerts: html.Markup("<a href=\"/alerts\""); break;
    // Returns before anything is written, so no half-finished tag is left behind.
    case Section::kNone: return;
  }
  // Tells screen readers which page is open, and is also what the style sheet's `nav
  // a[aria-current]` rule underlines. It must come before the bracket that ends the tag.
  if (here) html.Markup(" aria-current=\"page\"");
  html.Markup(">");
  // A second switch rather than a label kept in a variable, because Markup accepts character
  // arrays and not a `const char*` chosen at run time.
  switch (section) {
    case Section::kDashboard: html.Markup("Dashboard"); break;
    case Section::kCalls: html.Markup("Calls"); break;
    case Section::kRejected: html.Markup("Rejected lines"); break;
    case Section::kAlerts: html.Markup("Alerts"); break;
    case Section::kNone: break;
  }
  html.Markup("</a>");
}

// Opens the page and leaves `main` open for the caller's content. The title is used twice, in the
// browser's title bar and as the h1, so one text has to suit both. With `current` as kNone the
// links are still written, but none is marked.
void BeginPage(HtmlWriter& html, std::string_view title, Section current, const Viewer& viewer) {
  // The escapes are the three UTF-8 bytes of a dash, in keeping with the charset declared in the
  // head. The space after \x94 matters: a hex escape runs on through further hex digits, so a
  // letter such as `a` directly behind it would be taken into the number.
  html.Markup("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>")
      .Text(title)
      .Markup(" \xE2\x80\x94 smdr-host</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body>"
              "<header class=\"top\"><a class=\"brand\" href=\"/\">smdr-host</a><nav>");
  // The order here is the order shown. kNone is left out because it stands for no link.
  for (const Section section : {Section::kDashboard, Section::kCalls, Section::kRejected, Section::kAlerts}) {
    NavLink(html, section, current);
  }
  html.Markup("</nav>");
  // For a viewer who is not signed in the whole block is left out, and the header ends with the
  // navigation.
  if (viewer.signedIn()) {
    html.Markup("<div class=\"who\"><span id=\"signed-in\">").Text(viewer.name).Markup(" <span class=\"role\">")
        .Text(people::RoleName(viewer.role)).Markup("</span></span>");
    // A session's logout carries its form token; HTTP Basic has nothing to end.
    if (!viewer.formToken.empty()) {
      // Logging out is a POST with the token in a hidden field, so merely following a link does
      // not send it. Text also escapes quotes, which keeps the token inside its attribute value.
      html.Markup("<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"form_token\" value=\"")
          .Text(viewer.formToken).Markup("\"><button type=\"submit\" id=\"logout\">Log out</button></form>");
    }
    html.Markup("</div>");
  }
  html.Markup("</header>\n<main><h1>").Text(title).Markup("</h1>\n");
}

// Closes `main`, which BeginPage opened, and ends the document, so nothing may be written after
// it. The footer tells readers whose clock the times follow; a page whose times are not plain PBX
// times must pass its own basis, as the default claims PBX local time.
void EndPage(HtmlWriter& html, TimeBasis basis) {
  html.Markup("</main>\n<footer id=\"time-basis\">");
  // These sentences go through Markup unescaped, so the apostrophes are written as entities by
  // hand. The switch has no default: a new basis without a case would give an empty footer.
  switch (basis) {
    case TimeBasis::kPbx:
      html.Markup("Call records as the PBX printed them; times are the PBX&#39;s local time.");
      break;
    case TimeBasis::kReception:
      html.Markup("Reception times are UTC, as this host&#39;s clock took them; the date and time inside a"
                  " line are the PBX&#39;s own, as it printed them.");
      break;
    case TimeBasis::kAlerts:
      html.Markup("Event times are the PBX&#39;s local time (a call&#39;s start); raised and sent times are UTC,"
                  " as this host&#39;s clock took them.");
      break;
  }
  html.Markup("</footer></body></html>\n");
}

// The header's extern declaration gives this const array external linkage, so its include must
// stay. The raw string ends only at its own `css` delimiter, which lets quotes and brackets stand
// inside. The `min(440px, 100%)` columns shrink on narrow screens: a 300px container gets one
// 300px column instead of overflowing, while 1000px fits two, as 440 + 16 + 440 is 896 with a 16px
// rem. The media block stays last so that its rules win over equally specific ones above. Its
// cards print each cell's `data-label`, which the table markup has to supply.
const char kStyleSheet[] = R"css(:root { --ink: #1d2430; --muted: #5d6878; --line: #dde2e8; --accent: #2f6fb2;
  --accent-soft: #d8e6f5; --warn: #b5542d; --page: #f5f7fa; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  color: var(--ink); background: var(--page); }
header.top { display: flex; flex-wrap: wrap; align-items: center; gap: .4rem 2rem; padding: .7rem 2rem;
  background: #1f3550; }
header.top a { color: #e8eef5; text-decoration: none; }
.brand { font-weight: 700; letter-spacing: .02em; white-space: nowrap; }
nav { display: flex; flex-wrap: wrap; gap: .3rem 1.2rem; }
nav a { white-space: nowrap; }
nav a[aria-current] { border-bottom: 2px solid #8fb8e6; }
.who { display: flex; align-items: center; gap: .6rem; margin-left: auto; color: #e8eef5; white-space: nowrap; }
.who .role { color: #b9c7d8; font-size: .85rem; }
.who form { margin: 0; }
.who button { font: inherit; font-size: .85rem; padding: .15rem .6rem; }
.login { max-width: 380px; }
.login label { display: block; margin-bottom: .8rem; }
.login input[type=text], .login input[type=password] { display: block; width: 100%; margin-top: .25rem;
  padding: .4rem; font: inherit; }
.login .problem { color: var(--warn); }
main { max-width: 1400px; margin: 0 auto; padding: 1.2rem 2rem 2rem; }
h1 { font-size: 1.5rem; margin: .4rem 0 1rem; overflow-wrap: break-word; }
h2 { font-size: 1.05rem; margin: 0 0 .6rem; }
a { color: var(--accent); }
footer { max-width: 1400px; margin: 0 auto; padding: 0 2rem 2rem; color: var(--muted); font-size: .85rem; }
.panel { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.2rem;
  margin-bottom: 1rem; min-width: 0; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(440px, 100%), 1fr)); gap: 1rem;
  margin-bottom: 1rem; }
.grid .panel { overflow-x: auto; margin-bottom: 0; }
.totals { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(170px, 100%), 1fr)); gap: 1rem;
  margin: 0 0 1rem; }
.totals div { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: .8rem 1rem; }
.totals dt { color: var(--muted); font-size: .85rem; }
.totals dd { margin: .2rem 0 0; font-size: 1.5rem; font-weight: 600; white-space: nowrap;
  font-variant-numeric: tabular-nums; }
.period { display: flex; flex-wrap: wrap; align-items: center; gap: .6rem; margin-bottom: 1rem; }
.period a { padding: .25rem .7rem; border: 1px solid var(--line); border-radius: 999px; background: #fff;
  text-decoration: none; white-space: nowrap; }
.period a[aria-current] { background: var(--accent); color: #fff; border-color: var(--accent); }
.period .shown { color: var(--muted); margin-left: auto; font-weight: 600; }
.note { margin: 0 0 1rem; padding: .5rem .8rem; border-left: 3px solid var(--accent); background: var(--accent-soft); }
form.filters { display: flex; flex-wrap: wrap; gap: .6rem 1rem; align-items: end; }
form label { display: flex; flex-direction: column; font-size: .8rem; color: var(--muted); gap: .15rem; }
input, select, button { font: inherit; padding: .3rem .45rem; border: 1px solid #c5ccd6; border-radius: 5px;
  background: #fff; color: var(--ink); }
input[type=text] { width: 7.6rem; }
button { background: var(--accent); color: #fff; border-color: var(--accent); cursor: pointer; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { padding: .38rem .55rem; border-bottom: 1px solid var(--line); text-align: left; white-space: nowrap;
  vertical-align: top; }
th { font-size: .8rem; color: var(--muted); font-weight: 600; background: #fafbfc; }
th a { color: inherit; text-decoration: none; }
th a[aria-sort] { color: var(--ink); }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
td.number, td.time { font-variant-numeric: tabular-nums; }
span.number, span.time { white-space: nowrap; font-variant-numeric: tabular-nums; }
td.text, td.key { white-space: normal; overflow-wrap: break-word; min-width: 5rem; }
td.path { white-space: normal; overflow-wrap: anywhere; min-width: 6rem; max-width: 16rem; }
td.wrap { white-space: normal; overflow-wrap: break-word; min-width: 10rem; }
tr.line-row td { padding-top: 0; }
pre.line { margin: 0; padding: .3rem .5rem; background: #f3f5f8; border-radius: 4px; white-space: pre;
  overflow-x: auto; font: 13px/1.4 ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace; }
tr.meta td { border-bottom: 0; }
tbody tr:hover { background: #f3f7fc; }
.pager { display: flex; flex-wrap: wrap; gap: .4rem 1rem; align-items: center; margin: .8rem 0; }
.pager a, .pager span { white-space: nowrap; }
.pager .off { color: #a8b0ba; }
.pager .count { color: var(--muted); margin-left: auto; }
.muted { color: var(--muted); }
span.site { display: block; color: var(--muted); font-size: .8rem; }
.warn { color: var(--warn); }
.state-failed { color: var(--warn); font-weight: 600; }
.state-pending { color: var(--accent); font-weight: 600; }
svg.chart { width: 100%; height: auto; display: block; }
svg.chart .bar { fill: var(--accent); }
svg.chart .bar.peak { fill: var(--warn); }
svg.chart .grid-line { stroke: var(--line); stroke-width: 1; }
svg.chart text { fill: var(--muted); font-size: 12px; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(440px, 100%), 1fr)); gap: 1rem;
  margin-bottom: 1rem; }
.charts .panel { margin-bottom: 0; }
.table-wrap { overflow-x: auto; border: 1px solid var(--line); border-radius: 8px; }
.table-wrap table { border: 0; }
@media (max-width: 640px) {
  header.top { padding: .6rem 1rem; gap: .3rem 1.2rem; }
  main { padding: 1rem; }
  footer { padding: 0 1rem 1.5rem; }
  .panel { padding: .8rem; }
  .totals { gap: .6rem; }
  .totals div { padding: .6rem .7rem; }
  .totals dd { font-size: 1.15rem; }
  .period .shown { margin-left: 0; }
  th, td { padding: .32rem .4rem; }
  .grid .panel { padding: .7rem .5rem; }
  .grid table { font-size: 13.5px; }
  /* A row of the long tables becomes a card: its cells two to a line, each
     under its label, so that no column lies beyond the screen. */
  table.cards, table.cards tbody { display: block; }
  table.cards thead { display: block; border-bottom: 1px solid var(--line); }
  table.cards thead tr { display: flex; flex-wrap: wrap; gap: 0 .2rem; }
  table.cards thead th { border: 0; background: none; }
  table.cards thead th.plain { display: none; }
  table.cards tbody tr { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: .15rem .8rem;
    padding: .45rem .6rem; border-bottom: 1px solid var(--line); }
  table.cards td { display: block; border: 0; padding: 0; text-align: left; min-width: 0; max-width: none; }
  table.cards td::before { content: attr(data-label); display: block; color: var(--muted); font-size: .72rem;
    line-height: 1.2; }
  table.cards td.num { text-align: left; }
  table.cards td.wide, table.cards td.wrap, table.cards td.time, table.cards td[colspan] { grid-column: 1 / -1; }
  table.cards tr.meta { border-bottom: 0; padding-bottom: 0; }
}
)css";

}  // namespace smdr::host::web
