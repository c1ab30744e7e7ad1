// The exchange files live at fixed names under /tmp, a directory every user
// can write to, and the agent runs as root.  So a name is never trusted:
// before curl writes to it, whatever is there (a planted symlink, a stale file)
// is unlinked and a fresh empty file is created exclusively, without following
// links, mode 0600.  In the sticky /tmp nobody else can then remove or replace
// it, and curl (which opens the name it is given for writing) writes into that
// very file.  Reading opens without following links and accepts regular files
// only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qorbe::files {

// Removes the name (a link is removed, never followed).
void remove(const char *path);

// Removes the name and creates it anew, empty, for a writer to fill; false
// when the name cannot be had.
bool prepare(const char *path);

// Removes the name and creates it anew, empty, open for writing (for a child
// process's output); -1 with errno when the name cannot be had.
int create(const char *path);

// True when something exists at path (links not followed).
bool exists(const char *path);

// Waits (1 s at a time on the agent's clock) while path does not exist,
// giving up once 31 s have passed since startTime; true when it exists.
bool waitFor(const char *path, int32_t startTime);

// Opens a regular file for reading without following links; -1 with errno.
int openRead(const char *path);

// Reads what is left of fd, at most cap bytes; false on a read error or when
// the content is larger than cap (tooLarge is then set).
bool readAll(int fd, size_t cap, std::string &out, bool *tooLarge = nullptr);

// Reads the file a tool of the agent's wrote (a larger one than cap as far
// as the cap), opening it in up to 4 attempts half a second apart; failed
// attempts are logged after `who`.  0 when read, else -1; with missingEnds,
// ENOENT as soon as nothing is there.
int readOutput(const char *path, size_t cap, const char *who, bool missingEnds, std::string &text);

}  // namespace qorbe::files
