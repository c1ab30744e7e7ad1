// Starting the agent's threads.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace qorbe {

// pthread_create, the new thread with SIGINT blocked.  The interrupt that
// ends the agent is the main thread's alone: it then ends the agent from
// wherever the main loop is, never from a worker caught mid-exchange, and a
// runtime that defers handlers to its own safe points (the thread sanitizer
// does, and never finds one in a worker waiting in select) cannot leave it
// pending for good.
inline int startWorker(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *),
                       void *arg) {
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  (void)pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  const int rc = pthread_create(thread, attr, body, arg);
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return rc;
}

}  // namespace qorbe
