/*
 * Turns the facts of an alert into the three texts of an AlertText: a subject, a plain text body
 * and a JSON object. Each public builder takes an AlertHeading, in most cases with the facts of
 * one kind of alert, joins the pieces made by the static helpers and returns the result by value;
 * nothing is kept between calls. In the texts for people, PBX bytes go through ShownPbx and names
 * through ShownText, while JsonObject does its own escaping of the raw fields. Single-call and
 * window alerts show a call alike because both use CallLines and CallJson.
 */
#include "alerts/alert_text.h"

#include "query/money.h"
#include "query/record_text.h"
#include "store/held_calls.h"
#include "store/text_escape.h"

namespace smdr::host::alerts {

namespace {

// One JSON object written field by field; nested values come as JSON.
class JsonObject {
 public:
  // Takes bytes as the PBX sent them, while Text takes UTF-8; a value given to the wrong one of
  // the two is escaped under the wrong encoding.
  JsonObject& Pbx(const char* key, std::string_view bytes) {
    Key(key);
    text_ += '"';
    AppendJsonString(text_, bytes);
    text_ += '"';
    return *this;
  }
  JsonObject& Text(const char* key, std::string_view text) {
    Key(key);
    text_ += '"';
    AppendJsonUtf8String(text_, text);
    text_ += '"';
    return *this;
  }
  // Writes null for a missing value instead of leaving the key out, so the receiver of a webhook
  // finds the same keys for each call.
  JsonObject& OptionalText(const char* key, const std::optional<std::string>& text) {
    if (text) return Text(key, *text);
    Key(key);
    text_ += "null";
    return *this;
  }
  JsonObject& Number(const char* key, int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  // Pastes json in unescaped, so it must already be one complete JSON value, such as a finished
  // object or array, null or true.
  JsonObject& Raw(const char* key, std::string_view json) {
    Key(key);
    text_ += json;
    return *this;
  }
  std::string Done() const { return text_ + "}"; }

 private:
  // The text starts as a lone brace of size 1, so the first key gets no comma and later ones do.
  // Keys are not escaped: pass literals without quotes or backslashes.
  void Key(const char* key) {
    text_ += text_.size() > 1 ? ",\"" : "\"";
    text_ += key;
    text_ += "\":";
  }
  std::string text_ = "{";
};

}  // namespace

// An absent price reads "not rated", while a price of 0 cents is still shown as an amount. Without
// a currency the amount stands alone.
static std::string CostText(const std::optional<int64_t>& cents, const std::optional<std::string>& currency) {
  if (!cents) return "not rated";
  return FormatCents(*cents) + (currency ? " " + ShownText(*currency) : "");
}

static std::string CallJson(const AlertCall& call) {
  JsonObject json;
  json.Number("id", call.id)
      .Text("start", call.start)
      .Pbx("extension", call.extension)
      .OptionalText("name", call.name)
      .OptionalText("department", call.department)
      .Pbx("dialled_number", call.dialedNumber)
      .Number("duration_s", call.durationSeconds)
      .OptionalText("destination", call.destination)
      .OptionalText("class", call.callClass);
  // The price goes out twice, as formatted text for display and as whole cents for arithmetic.
  // Both turn null together for an unrated call, which sets it apart from a call that cost 0.
  if (call.costCents) {
    json.Text("cost", FormatCents(*call.costCents)).Number("cost_cents", *call.costCents);
  } else {
    json.Raw("cost", "null").Raw("cost_cents", "null");
  }
  json.OptionalText("currency", call.currency);
  return json.Done();
}

static std::string Caller(const AlertCall& call) {
  std::string who = ShownPbx(call.extension);
  if (call.name) who += " " + ShownText(*call.name);
  return who;
}

// Labels are padded to 14 characters, the width Heading and Footer use as well, so that the values
// line up in a fixed-width font. A missing department, destination or class leaves its label with
// nothing after it; a missing name or cost is put in words.
static std::string CallLines(const AlertCall& call) {
  std::string text;
  auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
  };
  line("Start:        ", call.start);
  line("Extension:    ", ShownPbx(call.extension));
  line("Name:         ", call.name ? ShownText(*call.name) : "(not in the directory)");
  line("Department:   ", call.department ? ShownText(*call.department) : "");
  line("Dialled:      ", ShownPbx(call.dialedNumber));
  line("Duration:     ", DurationText(call.durationSeconds) + " (" + std::to_string(call.durationSeconds) + " s)");
  line("Destination:  ", call.destination ? ShownText(*call.destination) : "");
  line("Class:        ", call.callClass ? ShownText(*call.callClass) : "");
  line("Cost:         ", CostText(call.costCents, call.currency));
  return text;
}

static std::string Heading(const AlertHeading& heading) {
  return "Rule:         " + ShownText(heading.rule) + "\nSite:         " + ShownText(heading.site) + "\n";
}

static std::string Footer(const AlertHeading& heading) {
  return "\nAlert id:     " + heading.uid + "\n";
}

// A PBX prints a call's line when the call ends.
static const char kAfterTheCall[] = "\nThe PBX reports a call when it has ended: this alert comes after the call.\n";

// Returns the object still open, holding the four keys that begin the JSON of each alert; the
// builder adds its own fields and then calls Done.
static JsonObject HeadingJson(const AlertHeading& heading, const char* kind) {
  JsonObject json;
  json.Text("alert_id", heading.uid).Text("rule", heading.rule).Text("kind", kind).Text("site", heading.site);
  return json;
}

AlertText CallAlertText(const AlertHeading& heading, const AlertCall& call) {
  AlertText text;
  text.subject = "smdr-host: " + ShownText(heading.rule) + " - " + Caller(call) + " dialled " +
                 ShownPbx(call.dialedNumber);
  text.body = Heading(heading) + CallLines(call) + kAfterTheCall + Footer(heading);
  text.json = HeadingJson(heading, "call").Raw("call", CallJson(call)).Done();
  return text;
}

// Expects the calls in order of start, oldest first, since the ends of the window are read from
// the first and the last element.
AlertText WindowAlertText(const AlertHeading& heading, int64_t limitCents, const std::vector<AlertCall>& calls) {
  int64_t total = 0;
  // An unrated call adds 0 to the sum yet still counts as a call: prices of 250, none and 300
  // cents give 3 calls and a total of 550.
  for (const AlertCall& call : calls) total += call.costCents.value_or(0);
  const std::optional<std::string> currency = calls.empty() ? std::nullopt : calls.back().currency;
  const std::string first = calls.empty() ? "" : calls.front().start;
  const std::string last = calls.empty() ? "" : calls.back().start;
  AlertText text;
  text.subject = "smdr-host: " + ShownText(heading.rule) + " - " + std::to_string(calls.size()) + " calls cost " +
                 CostText(total, currency) + " within 60 minutes (" + first + " to " + last.substr(11) + ")";
  text.body = Heading(heading) + "Calls from " + first + " to " + last + " cost " + CostText(total, currency) +
              ", more than " + CostText(limitCents, currency) + " within 60 minutes.\n";
  std::string array = "[";
  for (const AlertCall& call : calls) {
    text.body += "\n" + CallLines(call);
    if (array.size() > 1) array += ",";
    array += CallJson(call);
  }
  text.body += kAfterTheCall + Footer(heading);
  JsonObject window;
  window.Text("from", first)
      .Text("to", last)
      .Text("cost", FormatCents(total))
      .Number("cost_cents", total)
      .Text("limit", FormatCents(limitCents))
      .OptionalText("currency", currency)
      .Raw("calls", array + "]");
  text.json = HeadingJson(heading, "window").Raw("window", window.Done()).Done();
  return text;
}

// Gives the sentence without a full stop, because it ends the subject and, with a stop added, is
// also a line of the body. When cleared is set it tells of the end of the state, otherwise of the
// state itself.
static std::string StateSentence(const SourceState& state) {
  const std::string source = ShownText(state.source);
  const std::string lasted = std::to_string(state.seconds) + " s";
  if (state.kind == "silent") {
    return state.cleared ? "calls are stored from " + source + " again, after " + lasted + " without one"
                         : "no call stored from " + source + " for " + lasted;
  }
  if (state.kind == "link_down") {
    return state.cleared ? "the PBX is connected to " + source + " again, after " + lasted
                         : "no PBX connected to " + source + " for " + lasted;
  }
  if (state.kind == "disk_full") {
    const std::string path = ShownText(state.path);
    return state.cleared ? "the disk holding " + path + " takes the calls from " + source + " again, after " + lasted
                         : "the disk holding " + path + " is full: the calls from " + source +
                               " wait in the spool or in memory until it has room (in memory at most " +
                               std::to_string(kHeldCallsLimit) + ")";
  }
  if (state.kind == "forward_lag") {
    return state.cleared ? "the central store has caught up with the calls of " + source + " again, after " + lasted
                         : "the central store has not confirmed a call of " + source + " for " + lasted;
  }
  // No test of kind stands here: a kind not matched above gets the login sentence, so a new kind
  // needs a branch of its own before this line.
  return state.cleared ? "the PBX takes the login on " + source + " again"
                       : "the PBX refuses the login on " + source + " (is the password right?)";
}

AlertText SourceAlertText(const AlertHeading& heading, const SourceState& state) {
  const std::string sentence = StateSentence(state);
  AlertText text;
  text.subject = "smdr-host: " + ShownText(heading.rule) + (state.cleared ? " cleared" : "") + " - " + sentence;
  text.body = Heading(heading) + "Source:       " + ShownText(state.source) + "\nSince:        " + state.since +
              "\n\n" + sentence + ".\n" + Footer(heading);
  // The state's kind becomes the JSON kind unchanged, both when the state is raised and when it
  // ends; the cleared field tells the two apart.
  JsonObject json = HeadingJson(heading, state.kind.c_str());
  json.Raw("cleared", state.cleared ? "true" : "false")
      .Text("source", state.source)
      .Text("since", state.since)
      .Number("seconds", state.seconds);
  if (!state.path.empty()) json.Text("path", state.path);
  text.json = json.Done();
  return text;
}

AlertText RestoreAlertText(const AlertHeading& heading, const RestoreFacts& facts) {
  const std::string lost = std::to_string(facts.lostCalls) + (facts.lostCalls == 1 ? " call" : " calls");
  AlertText text;
  text.subject = "smdr-host: " + ShownText(heading.rule) + " - the database of " + ShownText(heading.site) +
                 " was restored from an earlier copy; it lost " + lost;
  text.body = Heading(heading) + "Database:     " + ShownText(facts.database) + "\nStore id:     " +
              ShownText(facts.oldStoreId) + ", from now on " + ShownText(facts.newStoreId) + "\nLost:         " + lost;
  // With nothing lost there is no id range to show, so the body leaves it out; the JSON below
  // carries first_lost and last_lost in either case.
  if (facts.lostCalls > 0) {
    text.body += " (ids " + std::to_string(facts.firstLost) + " to " + std::to_string(facts.lastLost) + " there)";
  }
  text.body += "\n\nThe central store holds calls of this database that the database no longer holds: it was put "
               "back from an earlier copy. Forwarding goes on under the new store id; the lost calls stay in the "
               "central store, and `smdr-host forward --pull-missing` copies them back into the database.\n" +
               Footer(heading);
  JsonObject restore;
  restore.Text("database", facts.database)
      .Text("old_store_id", facts.oldStoreId)
      .Text("new_store_id", facts.newStoreId)
      .Number("lost_calls", facts.lostCalls)
      .Number("first_lost", facts.firstLost)
      .Number("last_lost", facts.lastLost);
  text.json = HeadingJson(heading, "restored").Raw("restore", restore.Done()).Done();
  return text;
}

AlertText TestAlertText(const AlertHeading& heading) {
  AlertText text;
  text.subject = "smdr-host: test message from " + ShownText(heading.site);
  text.body = "This is a test message of smdr-host alerts test: this channel delivers.\n" + Footer(heading);
  text.json = HeadingJson(heading, "test").Done();
  return text;
}

// The result is a view into the caller's text and must not outlive it. The prefix has to match the
// one the builders write; a subject without it comes back unchanged.
std::string_view LoggedSubject(std::string_view subject) {
  constexpr std::string_view kProgram = "smdr-host: ";
  if (subject.starts_with(kProgram)) subject.remove_prefix(kProgram.size());
  return subject;
}

}  // namespace smdr::host::alerts
