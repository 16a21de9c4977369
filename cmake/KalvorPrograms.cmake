# Helpers for the suite's programs.
#
# kalvor_console_program(NAME SOURCES... [LIBS ...])
#   a console client, built into ${KALVOR_BIN_DIR}.
# kalvor_service(NAME SOURCES... [LIBS ...] [CGI] [STDIO])
#   a service built once per connection type: NAME.cgi into ${KALVOR_CGI_DIR}
#   (target NAME_cgi) and NAME into ${KALVOR_BIN_DIR} (target NAME_stdio).
#   Each build gets KALVOR_CONNECTION_TYPE defined as "cgi" or "stdio".

function(kalvor_console_program name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KALVOR_BIN_DIR}")
endfunction()

function(kalvor_service name)
  cmake_parse_arguments(P "CGI;STDIO" "" "LIBS" ${ARGN})
  if(P_CGI)
    add_executable(${name}_cgi ${P_UNPARSED_ARGUMENTS})
    target_link_libraries(${name}_cgi PRIVATE ${P_LIBS})
    target_compile_definitions(${name}_cgi PRIVATE KALVOR_CONNECTION_TYPE="cgi")
    set_target_properties(${name}_cgi PROPERTIES OUTPUT_NAME "${name}.cgi"
                          RUNTIME_OUTPUT_DIRECTORY "${KALVOR_CGI_DIR}")
    kalvor_fast_start(${name}_cgi)
  endif()
  if(P_STDIO)
    add_executable(${name}_stdio ${P_UNPARSED_ARGUMENTS})
    target_link_libraries(${name}_stdio PRIVATE ${P_LIBS})
    target_compile_definitions(${name}_stdio PRIVATE KALVOR_CONNECTION_TYPE="stdio")
    set_target_properties(${name}_stdio PROPERTIES OUTPUT_NAME "${name}"
                          RUNTIME_OUTPUT_DIRECTORY "${KALVOR_BIN_DIR}")
    kalvor_fast_start(${name}_stdio)
  endif()
endfunction()

# Services start once per request, so their start-up is their speed: link the
# C++ runtime statically (no libstdc++ to map and relocate at every start).
option(KALVOR_STATIC_RUNTIME "Link services with a static C++ runtime" ON)
function(kalvor_fast_start target)
  if(KALVOR_STATIC_RUNTIME AND NOT KALVOR_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
