// qorbe_agent: introduces the gateway to the operator's management server and
// keeps reporting to it.  No arguments, no detaching; SIGINT ends it.
#include <unistd.h>

#include <csignal>

#include "app_server.h"
#include "main_loop.h"

namespace {

void onInterrupt(int) { _exit(0); }

}  // namespace

int main() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // A write to a peer that has gone (a phone app, a closed log pipe) fails
  // as an ordinary error; it never ends the agent.  Its children get the
  // default back (va_cmd resets it).
  signal(SIGPIPE, SIG_IGN);

  qorbe::loop::State state;
  qorbe::loop::start(state);
  StartAppThread();
  for (;;) qorbe::loop::pass(state);
}
