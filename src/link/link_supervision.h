// The start of every pass on a network link: follow the link's state, close
// it and report faults where needed, and log in when it is up.
#pragma once

#include "smdr/driver_abi.h"

namespace smdr {

struct LinkPass {
  bool readCalls;          // the pass goes on to read call lines
  bool connectionChanged;  // the link was lost, came back, or a login ran
};

// `loggedIn` lives for one Run: set by a successful login, and the pass
// after it starts by closing the link. Log lines carry `passTime`, except
// the lost-link line, which carries a time taken after CloseLink.
LinkPass SuperviseLink(const HostContext& host, const DateTimeValue& passTime,
                       const char* password, bool& loggedIn);

}  // namespace smdr
