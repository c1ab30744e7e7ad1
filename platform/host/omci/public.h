// Marks the names the framework library exports (the list is libomci_mib.exports).
#pragma once
#define OMCI_PUBLIC __attribute__((visibility("default")))
