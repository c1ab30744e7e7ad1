// Utilities of the OMCI support library and the shared log level.
#include "omci_gos.h"

extern "C" {

int32_t gLogLevel = 0;

}  // extern "C"
