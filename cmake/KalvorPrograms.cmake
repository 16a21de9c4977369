# Helpers for the suite's programs.

set(KALVOR_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
#
# kalvor_console_program(NAME SOURCES... [LIBS ...])
#   a console client, built into ${KALVOR_BIN_DIR}.
# kalvor_service(NAME SOURCES... [LIBS ...] [CGI] [STDIO] [DYNAMIC] [TEST] [WSDL FILE])
#   a service built once per connection type: NAME.cgi into ${KALVOR_CGI_DIR}
#   (target NAME_cgi) and NAME into ${KALVOR_BIN_DIR} (target NAME_stdio).
#   CGI also builds the persistent FastCGI build NAME.fcgi into
#   ${KALVOR_FCGI_DIR} (target NAME_fcgi), which the stack serves under
#   /fcgi/NAME.cgi. Each build gets KALVOR_CONNECTION_TYPE defined as "cgi",
#   "fastcgi" or "stdio".
#   WSDL: the service's WSDL document, embedded as kServiceWsdl in the
#   header "NAME.wsdl.h" (kalvor_embed_text) for KalvorServiceSetWSDL.
#   Services are linked fully static (see kalvor_fast_start); DYNAMIC for
#   one that posts with the HTTP transport (libcurl is loaded at run time).
#   TEST: a service only the tests use; it lands in the tests' folders
#   (cmake/KalvorTests.cmake) instead, which only the tests' stack serves.

function(kalvor_console_program name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KALVOR_BIN_DIR}")
endfunction()

# One build of a service: target NAME_BUILD, OUTPUT in DIR, for the
# connection type CONNECTION; LINK is kalvor_fast_start's (STATIC or "").
function(kalvor_service_build name build connection output dir link libs)
  add_executable(${name}_${build} ${ARGN})
  target_link_libraries(${name}_${build} PRIVATE ${libs})
  target_compile_definitions(${name}_${build} PRIVATE KALVOR_CONNECTION_TYPE="${connection}")
  set_target_properties(${name}_${build} PROPERTIES OUTPUT_NAME "${output}" RUNTIME_OUTPUT_DIRECTORY "${dir}")
  kalvor_fast_start(${name}_${build} ${link})
endfunction()

function(kalvor_service name)
  cmake_parse_arguments(P "CGI;STDIO;DYNAMIC;TEST" "WSDL" "LIBS" ${ARGN})
  set(link STATIC)
  if(P_DYNAMIC OR "kalvor_security" IN_LIST P_LIBS)
    set(link "")
  endif()
  set(cgi_dir "${KALVOR_CGI_DIR}")
  set(bin_dir "${KALVOR_BIN_DIR}")
  if(P_TEST)
    if(NOT KALVOR_BUILD_TESTS)
      message(FATAL_ERROR "kalvor_service(${name} TEST) outside the tests (KALVOR_BUILD_TESTS is OFF)")
    endif()
    set(cgi_dir "${KALVOR_TEST_CGI_PROGRAM_DIR}")
    set(bin_dir "${KALVOR_TEST_PROGRAM_DIR}")
    kalvor_remove_old_test_copies(${name})
  endif()
  if(P_CGI)
    set(fcgi_dir "${KALVOR_FCGI_DIR}")
    if(P_TEST)
      set(fcgi_dir "${KALVOR_TEST_FCGI_PROGRAM_DIR}")
    endif()
    kalvor_service_build(${name} cgi cgi "${name}.cgi" "${cgi_dir}" "${link}" "${P_LIBS}" ${P_UNPARSED_ARGUMENTS})
    kalvor_service_build(${name} fcgi fastcgi "${name}.fcgi" "${fcgi_dir}" "${link}" "${P_LIBS}"
                         ${P_UNPARSED_ARGUMENTS})
  endif()
  if(P_STDIO)
    kalvor_service_build(${name} stdio stdio "${name}" "${bin_dir}" "${link}" "${P_LIBS}" ${P_UNPARSED_ARGUMENTS})
  endif()
  if(P_WSDL)
    kalvor_embed_text(${name}_wsdl "${P_WSDL}" "${name}.wsdl.h" kServiceWsdl)
    foreach(build cgi fcgi stdio)
      if(TARGET ${name}_${build})
        add_dependencies(${name}_${build} ${name}_wsdl)
        target_include_directories(${name}_${build} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/embedded")
      endif()
    endforeach()
  endif()
endfunction()

# kalvor_embed_text(TARGET FILE HEADER SYMBOL): target TARGET writes
# ${CMAKE_CURRENT_BINARY_DIR}/embedded/HEADER, which holds FILE's text as
# "static const char SYMBOL[]", again whenever FILE changes. The namespace
# hosts the tree's documents are written with (the build settings'
# defaults) become the build's own.
function(kalvor_embed_text target file header symbol)
  get_filename_component(in "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${header}")
  set(hosts
    "://soap.kalvor.org/|://${KALVOR_SERVICES_NS_HOST}/"
    "://header.kalvor.org/|://${KALVOR_HEADER_NS_HOST}/"
    "://security.kalvor.org/|://${KALVOR_SECURITY_NS_HOST}/"
    "://vocabrix.kalvor.org/|://${LEXIVANE_NS_HOST}/")
  string(REPLACE ";" "," hosts "${hosts}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol} "-DREPLACE=${hosts}"
            -P "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    DEPENDS "${in}" "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    COMMENT "Embedding ${header}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${out}")
endfunction()

# Services start once per request, so their start-up is their speed. A
# dynamic link costs about 2 ms a start here (libxml2 brings ICU and the C++
# runtime), a static one about 0.3 ms: link the services fully static. Not
# for sanitizer builds, nor for programs that load libraries at run time
# (the HTTP transport loads libcurl; the security library uses xmlsec and
# OpenSSL): those stay dynamic, unless they leave that work to a dynamic
# build of their own, as the messaging server does.
#
# kalvor_fast_start(TARGET [STATIC|STATIC_PIE]): STATIC links the program fully static;
# without it only the C++ runtime is linked in, the position-independent
# program's relocations are packed (DT_RELR: a 2 KB table for the loader to
# read instead of 215 KB), and libm is loaded on first use instead of at
# start (about 0.08 ms). Either way unreferenced sections are dropped (about
# 0.05 ms of a dynamic start: fewer pages to map and relocate).
# kalvor_service asks for STATIC unless the service links kalvor_security or
# says DYNAMIC. STATIC_PIE links fully static too, but position-independent,
# so that the program's image still lies at a random address: the messaging
# server keeps the address randomisation it had when it was linked
# dynamically, for about 0.2 ms a start (it relocates its own 27 pages of
# pointers).
function(kalvor_fast_start target)
  cmake_parse_arguments(F "STATIC;STATIC_PIE" "" "" ${ARGN})
  if(KALVOR_SANITIZE)
    return()
  endif()
  # Sections nothing refers to are left out: the static libraries bring code,
  # and pointers for the loader to relocate, that the program never reaches.
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(NOT (F_STATIC OR F_STATIC_PIE) OR NOT KALVOR_STATIC_SERVICES)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,-z,pack-relative-relocs)
    target_link_libraries(${target} PRIVATE kalvor_libm_on_first_use)
    return()
  endif()
  if(F_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
  # The toolkit then adds libxml2's own dependencies and the stand-ins for
  # the C library's name lookup and dlopen (toolkit/CMakeLists.txt).
  set_target_properties(${target} PROPERTIES KALVOR_FULLY_STATIC ON)
endfunction()
