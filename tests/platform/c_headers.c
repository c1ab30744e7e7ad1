/* Every platform header compiles as C. */
#include "mib.h"

int platform_c_headers_compile(void) { return MIB_UPDATE_CURRENT; }
