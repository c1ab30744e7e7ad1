# Sizes on the target (cross builds): what ships must be small on the gateway.
#
# - Link for the kernel's 4 KiB pages: MIPS links default to 64 KiB, which
#   pads every file's writable segment to the next 64 KiB boundary.
# - Release builds for size (-Os).
# - Each function and object in a section of its own, so the linker drops
#   what nothing uses (--gc-sections).
# The System V hash table stays: MIPS's GNU one (MIPS_XHASH) marks each file
# for the C library's ABI version 5, which Debian's qemu-user registration
# refuses to run (and saves a few bytes only).
# -fno-asynchronous-unwind-tables is the MIPS compiler's default already: code
# built without exceptions (libomci_gos) carries no unwind tables.  Stripping
# is the install's (cmake --install --strip).
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
add_compile_options(-ffunction-sections -fdata-sections)
# At -Os GCC follows the lengths of texts less far and takes every snprintf
# into a fixed field as a possible truncation; those cuts are deliberate, and
# the host builds keep the warning.
add_compile_options(-Wno-format-truncation)
add_link_options(LINKER:-z,max-page-size=4096 LINKER:-z,common-page-size=4096 LINKER:--gc-sections)
