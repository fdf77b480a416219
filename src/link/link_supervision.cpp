/*
 * Does the link work of one pass: it closes the link that an earlier login left open, then asks
 * the host for the state and reports a loss, notes a return or logs in. The result tells the
 * caller whether to read call lines and whether its read-ahead character is stale.
 */
#include "link/link_supervision.h"

#include "link/login.h"
#include "platform/clock.h"

namespace smdr {

inline constexpr int32_t kLinkLost = -1;
inline constexpr int32_t kLinkUp = 0;
inline constexpr int32_t kLinkBack = 1;

static void Log(const HostContext& host, const DateTimeValue& when, const char* text) {
  host.LogMessage(host.hostData, &when, text);
}

LinkPass SuperviseLink(const HostContext& host, const DateTimeValue& passTime,
                       const char* password, bool& loggedIn) {
  if (loggedIn) {
    host.CloseLink(host.hostData);
    loggedIn = false;
  }

  const int32_t state = host.GetLinkState(host.hostData);
  if (state == kLinkLost) {
    host.CloseLink(host.hostData);
    const DateTimeValue lostAt = CurrentLocalTime();
    Log(host, lostAt, "Prekinuta je veza sa telefonskom centralom");
    host.SetLinkFault(host.hostData, 1);
    return {false, true};
  }
  if (state == kLinkBack) {
    Log(host, passTime, "Ponovo je uspostavljena veza sa telefonskom centralom");
    return {false, true};
  }
  // A state other than these three lets the pass read calls without a login.
  if (state != kLinkUp) return {true, false};

  Log(host, passTime, "Prijava na tel. centralu....");
  if (LoginToPbx(host, password) == kLoginOk) {
    loggedIn = true;
    host.SetLinkFault(host.hostData, 0);
    return {true, true};
  }
  // A login ended by a stop request comes here too.
  Log(host, passTime, "Prijava nije uspjela, prekidam konekciju");
  host.CloseLink(host.hostData);
  host.SetLinkFault(host.hostData, 1);
  return {true, true};
}

}  // namespace smdr
