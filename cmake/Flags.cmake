# Warning, sanitizer and hardening flags shared by every target of the project.

add_compile_options(-Wall -Wextra -Werror -Wshadow -Wformat=2 -Wno-unused-parameter)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
add_compile_options(-fno-strict-aliasing)
# Template statics would otherwise leak into the dynamic symbol tables as unique symbols.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  # GCC 12 reports overlapping copies inside std::string's own inlined code at
  # -O3 (GCC bug 105329); the warning says nothing about our code there.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
add_link_options(-Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/TargetSize.cmake)
endif()
# Unresolved symbols in a shared library are a build error, not a load-time surprise.
# (Not with sanitizers: their runtime resolves some symbols only at load time.)
if(NOT GW_SANITIZE AND NOT GW_TSAN AND NOT GW_FUZZ)
  set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -Wl,--no-undefined")
endif()

if(GW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(GW_SANITIZED=1)
endif()
if(GW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(GW_SANITIZED=1)
endif()
if(GW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()


# gw_exports(TARGET LIST): the shared library TARGET exports exactly the names
# in the file LIST (one a line) and nothing else; the tests compare its dynamic
# symbol table with the same list.
function(gw_exports target list)
  file(STRINGS ${list} names REGEX "^[A-Za-z_]")
  set(script "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND script "    ${name};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${map} "${script}")
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map} ${list})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
endfunction()
