/* The public header compiles as C, for plug-ins written in C. */
#include "omci_gos.h"

int omci_gos_c_header_compiles(void) {
  OMCI_MSG_HDR_T hdr = {0};
  UINT64 v = {0, 1};
  return (int)sizeof hdr + (int)v.lo + GOS_ERR_DUPLICATE + gLogLevel;
}
