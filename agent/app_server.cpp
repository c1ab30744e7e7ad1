// The location app server (TCP 17999, the installer's phone app) plugs in
// here: StartAppThread starts its thread once, before the main loop.  Until
// then it starts nothing and reports success.
#include "agent.h"

extern "C" int StartAppThread(void) { return 0; }
