# Cross build for the gateway's processor: 32-bit MIPS, big-endian, glibc.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake -DGW_SYSROOT=<folder> ...
#
# The compilers and the C/C++ runtime come from Debian's cross packages
# (gcc-mips-linux-gnu, g++-mips-linux-gnu: /usr/mips-linux-gnu).  The libraries
# the system links against (SQLite, json-c, libuuid, libmd, mbedTLS, GoogleTest) are
# cross-built into GW_SYSROOT by dev/target/build-sysroot.sh, installed under
# GW_SYSROOT/usr.  Binaries run here through qemu-user registered with
# binfmt_misc, with QEMU_LD_PREFIX=/usr/mips-linux-gnu for the loader and libc
# (./gateway target sets both up).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(GW_TARGET_TRIPLE mips-linux-gnu)
set(CMAKE_C_COMPILER ${GW_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GW_TARGET_TRIPLE}-g++)
set(CMAKE_AR ${GW_TARGET_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${GW_TARGET_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${GW_TARGET_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_NM ${GW_TARGET_TRIPLE}-nm CACHE FILEPATH "")

# The sysroot folder: from the command line the first time, then from the cache
# (try_compile projects see it through the forwarded variable).
if(NOT GW_SYSROOT AND DEFINED ENV{GW_SYSROOT})
  set(GW_SYSROOT $ENV{GW_SYSROOT})
endif()
if(NOT GW_SYSROOT)
  get_filename_component(GW_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-mips ABSOLUTE)
endif()
set(GW_SYSROOT ${GW_SYSROOT} CACHE PATH "Cross-built libraries for the target (prefix GW_SYSROOT/usr)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GW_SYSROOT)

# Libraries, headers and packages come from the target's folders only; programs
# (pkg-config, the code generators) from the host.
set(CMAKE_FIND_ROOT_PATH ${GW_SYSROOT} /usr/${GW_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${GW_SYSROOT}/usr)

# pkg-config answers for the target's .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${GW_SYSROOT}/usr/lib/pkgconfig:${GW_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The cross-built libraries are found at run time under emulation through the
# build tree's run path; installed images carry none.
set(CMAKE_BUILD_RPATH ${GW_SYSROOT}/usr/lib)
# The project's flags for size on the target are its own (cmake/TargetSize.cmake),
# not the toolchain's: the sysroot's libraries keep their usual optimisation.
