// Ending the process by a signal that a handler took, as if it had none.
#pragma once

#include <csignal>

// The process ends by sig as without the handler (its status, its core): sig is blocked while its
// handler runs, so it comes as the handler returns. Safe in a signal handler.
inline void asIfUncaught(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}
