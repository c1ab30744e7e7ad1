/* The plug-in contract header compiles as C, for plug-ins written in C. */
#include "omci_me.h"

int omci_me_c_header_compile(void) {
  me_trace("Start %s...", __func__);
  return ME_OK + ME_ACTIONS;
}
