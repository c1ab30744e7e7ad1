# GW_PLATFORM=external: the gateway's own platform under GW_PLATFORM_PREFIX,
# as imported targets of the names the deliverables link.
if(NOT GW_PLATFORM_PREFIX OR NOT IS_DIRECTORY "${GW_PLATFORM_PREFIX}")
  message(FATAL_ERROR "GW_PLATFORM=external needs GW_PLATFORM_PREFIX, a folder with lib/ and include/")
endif()
set(include_dir ${GW_PLATFORM_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR})
foreach(header mib.h omci_mib.h poe.h)
  if(NOT EXISTS ${include_dir}/${header})
    message(FATAL_ERROR "GW_PLATFORM=external: no ${header} in ${include_dir}")
  endif()
endforeach()

# platform_library(TARGET FILE...): TARGET is the first FILE found in the prefix's lib/.
function(platform_library target)
  find_library(GW_PLATFORM_${target} NAMES ${ARGN}
               PATHS ${GW_PLATFORM_PREFIX}/${CMAKE_INSTALL_LIBDIR}
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT GW_PLATFORM_${target})
    message(FATAL_ERROR "GW_PLATFORM=external: none of ${ARGN} in ${GW_PLATFORM_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${GW_PLATFORM_${target}}
    INTERFACE_INCLUDE_DIRECTORIES ${include_dir})
  message(STATUS "platform ${target}: ${GW_PLATFORM_${target}}")
endfunction()

platform_library(mib libmib.so libmib.so.0)
platform_library(poe libpoe.so)
platform_library(omci_mib libomci_mib.so)
