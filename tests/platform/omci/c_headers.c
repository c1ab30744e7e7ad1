/* The OMCI framework, PoE and host stand-in headers compile as C. */
#include "host_journal.h"
#include "omci_host.h"
#include "omci_mib.h"
#include "poe.h"

int omci_c_headers_compile(void) { return MIB_OK + POE_PORT_COUNT + OMCI_HOST_LINE_MAX; }
