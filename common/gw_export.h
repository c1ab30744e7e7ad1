/*
 * Marks a name a shared library or plug-in of ours exports.  Everything is
 * built with hidden visibility; the library's version script (gw_exports in
 * cmake/Flags.cmake) holds the exact list, and the tests compare it with the
 * dynamic symbol table.  Compiles as C and as C++.
 */
#ifndef GW_EXPORT_H
#define GW_EXPORT_H

#define GW_EXPORT __attribute__((visibility("default")))

#endif
