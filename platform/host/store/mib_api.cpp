// The store's C calls: thin doors into the Store.
#include "gw_export.h"
#include "mib.h"
#include "store.h"

using mib::Store;

extern "C" {

// The Store's bool results become 1 for success and 0 for failure, as in every call here.
GW_EXPORT int mib_get(int id, void *value) { return Store::instance().get(id, value) ? 1 : 0; }

GW_EXPORT int mib_set(int id, const void *value) {
  return Store::instance().set(id, value) ? 1 : 0;
}

// Any type other than MIB_UPDATE_CURRENT returns 0 without touching the store.
GW_EXPORT int mib_update(int type, int id) {
  (void)id;  // the whole store is made durable, whichever item is named
  if (type != MIB_UPDATE_CURRENT) return 0;
  return Store::instance().update() ? 1 : 0;
}

GW_EXPORT unsigned int mib_chain_total(int chain) { return Store::instance().chainTotal(chain); }

GW_EXPORT int mib_chain_get(int chain, unsigned int index, void *row) {
  return Store::instance().chainGet(chain, index, row) ? 1 : 0;
}

GW_EXPORT int mib_chain_add(int chain, const void *row) {
  return Store::instance().chainAdd(chain, row) ? 1 : 0;
}

// The C call takes the row before the index; Store::chainUpdate takes the index first.
GW_EXPORT int mib_chain_update(int chain, const void *row, unsigned int index) {
  return Store::instance().chainUpdate(chain, index, row) ? 1 : 0;
}

GW_EXPORT int mib_chain_delete(int chain, unsigned int index) {
  return Store::instance().chainDelete(chain, index) ? 1 : 0;
}

// Does the same as mib_update with MIB_UPDATE_CURRENT.
GW_EXPORT int Commit(void) { return Store::instance().update() ? 1 : 0; }

}  // extern "C"
