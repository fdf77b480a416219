#include "web/page_layout.h"

namespace smdr::host::web {

static void NavLink(HtmlWriter& html, Section section, Section current) {
  const bool here = section == current;
  switch (section) {
    case Section::kDashboard: html.Markup("<a href=\"/\""); break;
    case Section::kCalls: html.Markup("<a href=\"/calls\""); break;
    case Section::kRejected: html.Markup("<a href=\"/rejected\""); break;
    case Section::kNone: return;
  }
  if (here) html.Markup(" aria-current=\"page\"");
  html.Markup(">");
  switch (section) {
    case Section::kDashboard: html.Markup("Dashboard"); break;
    case Section::kCalls: html.Markup("Calls"); break;
    case Section::kRejected: html.Markup("Rejected lines"); break;
    case Section::kNone: break;
  }
  html.Markup("</a>");
}

void BeginPage(HtmlWriter& html, std::string_view title, Section current) {
  html.Markup("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>")
      .Text(title)
      .Markup(" \xE2\x80\x94 smdr-host</title><link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body>"
              "<header class=\"top\"><a class=\"brand\" href=\"/\">smdr-host</a><nav>");
  for (const Section section : {Section::kDashboard, Section::kCalls, Section::kRejected}) {
    NavLink(html, section, current);
  }
  html.Markup("</nav></header>\n<main><h1>").Text(title).Markup("</h1>\n");
}

void EndPage(HtmlWriter& html) {
  html.Markup("</main>\n<footer>Call records as the PBX printed them; times are the PBX&#39;s local time."
              "</footer></body></html>\n");
}

const char kStyleSheet[] = R"css(:root { --ink: #1d2430; --muted: #5d6878; --line: #dde2e8; --accent: #2f6fb2;
  --accent-soft: #d8e6f5; --warn: #b5542d; --page: #f5f7fa; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  color: var(--ink); background: var(--page); }
header.top { display: flex; align-items: center; gap: 2rem; padding: .7rem 2rem; background: #1f3550; }
header.top a { color: #e8eef5; text-decoration: none; }
.brand { font-weight: 700; letter-spacing: .02em; }
nav { display: flex; gap: 1.2rem; }
nav a[aria-current] { border-bottom: 2px solid #8fb8e6; }
main { max-width: 1200px; margin: 0 auto; padding: 1.2rem 2rem 2rem; }
h1 { font-size: 1.5rem; margin: .4rem 0 1rem; }
h2 { font-size: 1.05rem; margin: 0 0 .6rem; }
a { color: var(--accent); }
footer { max-width: 1200px; margin: 0 auto; padding: 0 2rem 2rem; color: var(--muted); font-size: .85rem; }
.panel { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.2rem;
  margin-bottom: 1rem; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(440px, 1fr)); gap: 1rem; margin-bottom: 1rem; }
.grid .panel { overflow-x: auto; }
.grid .panel { margin-bottom: 0; }
.totals { display: grid; grid-template-columns: repeat(auto-fit, minmax(170px, 1fr)); gap: 1rem; margin: 0 0 1rem; }
.totals div { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: .8rem 1rem; }
.totals dt { color: var(--muted); font-size: .85rem; }
.totals dd { margin: .2rem 0 0; font-size: 1.5rem; font-weight: 600; }
.period { display: flex; flex-wrap: wrap; align-items: center; gap: .6rem; margin-bottom: 1rem; }
.period a { padding: .25rem .7rem; border: 1px solid var(--line); border-radius: 999px; background: #fff;
  text-decoration: none; }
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
th, td { padding: .38rem .6rem; border-bottom: 1px solid var(--line); text-align: left; white-space: nowrap; }
th { font-size: .8rem; color: var(--muted); font-weight: 600; background: #fafbfc; }
th a { color: inherit; text-decoration: none; }
th a[aria-sort] { color: var(--ink); }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
td.wrap { white-space: normal; word-break: break-all; }
td.key { white-space: normal; }
td.number { white-space: normal; overflow-wrap: anywhere; word-break: normal; min-width: 8.5rem;
  font-variant-numeric: tabular-nums; }
tbody tr:hover { background: #f3f7fc; }
.pager { display: flex; gap: 1rem; align-items: center; margin: .8rem 0; }
.pager .off { color: #a8b0ba; }
.pager .count { color: var(--muted); margin-left: auto; }
.muted { color: var(--muted); }
.warn { color: var(--warn); }
svg.chart { width: 100%; height: auto; display: block; }
svg.chart .bar { fill: var(--accent); }
svg.chart .bar.peak { fill: var(--warn); }
svg.chart .grid-line { stroke: var(--line); stroke-width: 1; }
svg.chart text { fill: var(--muted); font-size: 12px; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(440px, 1fr)); gap: 1rem; margin-bottom: 1rem; }
.charts .panel { margin-bottom: 0; }
.table-wrap { overflow-x: auto; border: 1px solid var(--line); border-radius: 8px; }
.table-wrap table { border: 0; }
)css";

}  // namespace smdr::host::web
