# How every program of the suite is compiled and linked: one recipe.
#
# A position-independent executable, so that its image lies at a random
# address; its relocations made at start and then read-only (full RELRO:
# -z relro, -z now); the stack protector; FORTIFY in the optimised builds
# (it needs optimisation to see the sizes); and the C library shared, as in
# any Debian program, so that its name lookup (NSS) and iconv's gconv
# modules load as they should. Sections nothing refers to are left out of
# the program: about 0.05 ms of a service's start, which the services pay
# once per request. Sanitizer builds keep their own flags beside these and
# go without FORTIFY, whose checked calls would hide their own.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
add_compile_options(-fstack-protector-strong)
if(NOT KALVOR_SANITIZE)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:--gc-sections)

# The libraries under the toolkit are linked from their static archives:
# libxml2 with ICU, zlib and liblzma (kalvor_system_library), SQLite, and
# the C++ runtime (libstdc++, libgcc). Loading them shared costs a service
# about 1.3 ms of a 2.4 ms start here, and a service starts once per
# request; libc and libm stay shared.
#
# Not in a program that also links a shared library built on them (xmlsec1
# and libxslt on libxml2; WebKitGTK on libxml2, ICU and libstdc++): it would
# hold two copies of one library, each with its own state, and the shared
# ones would call into the program's. Such a program links them all shared.
# A library that brings a shared one of that kind says so
# (kalvor_shares_libraries), and every program that links it, however
# indirectly, gets the target property KALVOR_SHARED_LIBRARIES at the end of
# the configuration. Sanitizer builds link them all shared.
if(KALVOR_SANITIZE)
  set(KALVOR_LINKS_ARCHIVES 0)
else()
  set(KALVOR_LINKS_ARCHIVES "$<NOT:$<BOOL:$<TARGET_PROPERTY:KALVOR_SHARED_LIBRARIES>>>")
endif()
add_link_options("$<${KALVOR_LINKS_ARCHIVES}:-static-libstdc++;-static-libgcc>")

find_package(PkgConfig REQUIRED)

# kalvor_system_library(TARGET MODULE): an interface target for the
# pkg-config module MODULE, which links its static archives, with the
# libraries they need in turn, or its shared libraries in a program that
# shares them (above). The C library's own (libm and the like) stay shared.
function(kalvor_system_library target module)
  pkg_check_modules(${target}_pc REQUIRED ${module})
  set(archives)
  foreach(lib IN LISTS ${target}_pc_STATIC_LIBRARIES)
    if(lib MATCHES "^(c|m|dl|pthread|rt)$")
      list(APPEND archives ${lib})
    else()
      find_library(KALVOR_ARCHIVE_${lib} NAMES lib${lib}.a REQUIRED)
      list(APPEND archives "${KALVOR_ARCHIVE_${lib}}")
    endif()
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${${target}_pc_INCLUDE_DIRS})
  target_link_libraries(${target} INTERFACE "$<${KALVOR_LINKS_ARCHIVES}:${archives}>"
                        "$<$<NOT:${KALVOR_LINKS_ARCHIVES}>:${${target}_pc_LINK_LIBRARIES}>")
endfunction()

# kalvor_shares_libraries(TARGET): TARGET links a shared library built on
# libxml2, ICU or libstdc++, so the programs that link TARGET link those
# shared too.
function(kalvor_shares_libraries target)
  set_target_properties(${target} PROPERTIES KALVOR_BRINGS_SHARED_LIBRARIES ON)
endfunction()

# Whether target, or any target it links, says kalvor_shares_libraries.
function(_kalvor_links_shared_libraries target result)
  set(seen)
  set(queue ${target})
  while(NOT queue STREQUAL "")
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(brings ${t} KALVOR_BRINGS_SHARED_LIBRARIES)
    if(brings)
      set(${result} ON PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${t} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(links ${t} ${property})
      if(links)
        # A static library's private dependencies are in its interface as $<LINK_ONLY:...>.
        list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
        list(APPEND queue ${links})
      endif()
    endforeach()
  endwhile()
  set(${result} OFF PARENT_SCOPE)
endfunction()

# Gives every program of the tree that links a library of
# kalvor_shares_libraries the property KALVOR_SHARED_LIBRARIES. Runs at the
# end of the top directory, once every target is known.
function(_kalvor_mark_shared_programs)
  set(dirs "${CMAKE_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        _kalvor_links_shared_libraries(${t} shared)
        if(shared)
          set_target_properties(${t} PROPERTIES KALVOR_SHARED_LIBRARIES ON)
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _kalvor_mark_shared_programs)
