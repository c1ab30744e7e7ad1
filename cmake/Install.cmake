# Install rules: `cmake --install` lays out a firmware root file system.
#
#   cmake --install BUILD --prefix /usr --strip [--component C]   (DESTDIR=ROOT for a staging root)
#
# Components:
#   firmware  what ships on a gateway: the programs in bin/ (dltool also as
#             /bin/axel, where the agent runs it), libomci_gos with its SONAME
#             in lib/, the seven plug-ins in GW_PLUGIN_DIR
#   sdk       what a plug-in or a daemon is built against: the libomci_gos
#             header, its linker name libomci_gos.so and libomci_gos.pc
#   platform  the host stand-ins of the platform (store, OMCI framework, PoE,
#             radio tools) with their headers (platform/CMakeLists.txt); never
#             on a gateway, which has its own
#   dev       the developer tools of the session (simulator, phone app,
#             mw_bridge's peers, the OLT); never on a gateway
# Paths are under the prefix (normally /usr), except the link /bin/axel, which
# the agent runs by that absolute path.  libomci_gos.pc finds its prefix from its
# own place (../..), so it holds in a staging root too.
# Libraries in lib/ (not a multiarch folder), as firmware has them.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Libraries, under the install prefix")
include(GNUInstallDirs)

set(GW_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/omci
    CACHE STRING "Folder of the OMCI plug-ins, under the install prefix")

# gw_install(COMPONENT TARGET...): programs to bin/, libraries to lib/ with
# their SONAME links, whichever of TARGET... this build makes (not the
# platform's own libraries that GW_PLATFORM=external imports).
function(gw_install component)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      get_target_property(imported ${target} IMPORTED)
    endif()
    if(TARGET ${target} AND NOT imported)
      install(TARGETS ${target} COMPONENT ${component}
              RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
              LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
    endif()
  endforeach()
endfunction()

gw_install(firmware qorbe_agent mw_bridge pwrtool wlanswitch loidshow omci_gos dltool)
if(OMCI_ME_PLUGINS)
  install(TARGETS ${OMCI_ME_PLUGINS} COMPONENT firmware LIBRARY DESTINATION ${GW_PLUGIN_DIR})
endif()
if(TARGET dltool)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}/bin\")
    file(CREATE_LINK \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/dltool \"\$ENV{DESTDIR}/bin/axel\" SYMBOLIC)"
    COMPONENT firmware)
endif()

if(TARGET omci_gos)
  install(TARGETS omci_gos COMPONENT sdk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/omci_gos/GOS/src/omci_gos.h COMPONENT sdk
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/libomci_gos.pc.in ${PROJECT_BINARY_DIR}/libomci_gos.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/libomci_gos.pc COMPONENT sdk
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# (The platform's stand-ins install as the component platform, from
# platform/CMakeLists.txt.)  The session's developer tools:
gw_install(dev qorbe_sim qorbe_app mw_admin_peer mw_cwmp_peer omci_olt)
