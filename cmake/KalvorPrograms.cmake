# Helpers for the suite's programs.

set(KALVOR_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")
#
# kalvor_console_program(NAME SOURCES... [LIBS ...])
#   a console client, built into ${KALVOR_BIN_DIR}.
# kalvor_service(NAME SOURCES... [LIBS ...] [CGI] [STDIO] [TEST] [WSDL FILE])
#   a service built once per connection type: NAME.cgi into ${KALVOR_CGI_DIR}
#   (target NAME_cgi) and NAME into ${KALVOR_BIN_DIR} (target NAME_stdio).
#   CGI also builds the persistent FastCGI build NAME.fcgi into
#   ${KALVOR_FCGI_DIR} (target NAME_fcgi), which the stack serves under
#   /fcgi/NAME.cgi, and the standalone build NAME.standalone, an HTTP server
#   of its own, into ${KALVOR_STANDALONE_DIR} (target NAME_standalone). Each
#   build gets KALVOR_CONNECTION_TYPE defined as "cgi", "fastcgi",
#   "standalone" or "stdio".
#   WSDL: the service's WSDL document, embedded as kServiceWsdl in the
#   header "NAME.wsdl.h" (kalvor_embed_text) for KalvorServiceSetWSDL.
#   TEST: a service only the tests use; it lands in the tests' folders
#   (cmake/KalvorTests.cmake) instead, which only the tests' stack serves.

function(kalvor_console_program name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KALVOR_BIN_DIR}")
endfunction()

# One build of a service: target NAME_BUILD, OUTPUT in DIR, for the
# connection type CONNECTION.
function(kalvor_service_build name build connection output dir libs)
  add_executable(${name}_${build} ${ARGN})
  target_link_libraries(${name}_${build} PRIVATE ${libs})
  target_compile_definitions(${name}_${build} PRIVATE KALVOR_CONNECTION_TYPE="${connection}")
  set_target_properties(${name}_${build} PROPERTIES OUTPUT_NAME "${output}" RUNTIME_OUTPUT_DIRECTORY "${dir}")
endfunction()

function(kalvor_service name)
  cmake_parse_arguments(P "CGI;STDIO;TEST" "WSDL" "LIBS" ${ARGN})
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
    set(standalone_dir "${KALVOR_STANDALONE_DIR}")
    if(P_TEST)
      set(fcgi_dir "${KALVOR_TEST_FCGI_PROGRAM_DIR}")
      set(standalone_dir "${KALVOR_TEST_STANDALONE_PROGRAM_DIR}")
    endif()
    kalvor_service_build(${name} cgi cgi "${name}.cgi" "${cgi_dir}" "${P_LIBS}" ${P_UNPARSED_ARGUMENTS})
    kalvor_service_build(${name} fcgi fastcgi "${name}.fcgi" "${fcgi_dir}" "${P_LIBS}" ${P_UNPARSED_ARGUMENTS})
    kalvor_service_build(${name} standalone standalone "${name}.standalone" "${standalone_dir}" "${P_LIBS}"
                         ${P_UNPARSED_ARGUMENTS})
  endif()
  if(P_STDIO)
    kalvor_service_build(${name} stdio stdio "${name}" "${bin_dir}" "${P_LIBS}" ${P_UNPARSED_ARGUMENTS})
  endif()
  if(P_WSDL)
    kalvor_embed_text(${name}_wsdl "${P_WSDL}" "${name}.wsdl.h" kServiceWsdl)
    foreach(build cgi fcgi standalone stdio)
      if(TARGET ${name}_${build})
        add_dependencies(${name}_${build} ${name}_wsdl)
        target_include_directories(${name}_${build} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/embedded")
      endif()
    endforeach()
  endif()
endfunction()

# The namespace hosts the tree's documents are written with (the build
# settings' defaults), and the build's own in their place, as
# KalvorEmbedText.cmake's REPLACE takes them.
string(JOIN "," KALVOR_NAMESPACE_HOSTS
  "://soap.kalvor.org/|://${KALVOR_SERVICES_NS_HOST}/"
  "://header.kalvor.org/|://${KALVOR_HEADER_NS_HOST}/"
  "://security.kalvor.org/|://${KALVOR_SECURITY_NS_HOST}/"
  "://vocabrix.kalvor.org/|://${LEXIVANE_NS_HOST}/")

# kalvor_embed_text(TARGET FILE HEADER SYMBOL): target TARGET writes
# ${CMAKE_CURRENT_BINARY_DIR}/embedded/HEADER, which holds FILE's text as
# "static const char SYMBOL[]", again whenever FILE changes. The namespace
# hosts the tree's documents are written with become the build's own.
function(kalvor_embed_text target file header symbol)
  get_filename_component(in "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${header}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol} "-DREPLACE=${KALVOR_NAMESPACE_HOSTS}"
            -P "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    DEPENDS "${in}" "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    COMMENT "Embedding ${header}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${out}")
endfunction()

# kalvor_served_text(FILE OUT): the rule that writes OUT, FILE's text with
# the build's namespace hosts as kalvor_embed_text puts them in (a service's
# WSDL as the service serves it, but for its address).
function(kalvor_served_text file out)
  get_filename_component(in "${file}" ABSOLUTE)
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${in} -DOUT=${out} "-DREPLACE=${KALVOR_NAMESPACE_HOSTS}"
            -P "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    DEPENDS "${in}" "${KALVOR_CMAKE_DIR}/KalvorEmbedText.cmake"
    VERBATIM)
endfunction()
