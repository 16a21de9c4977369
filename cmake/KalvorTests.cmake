# Helpers for the test suite; included only with KALVOR_BUILD_TESTS, so that
# a test helper used outside the tests fails to configure.

# Programs only the tests run land apart from the suite's own, so that the
# stack `./run` starts never serves them.
set(KALVOR_TEST_PROGRAM_DIR "${CMAKE_BINARY_DIR}/test-bin")          # run by the tests
set(KALVOR_TEST_CGI_PROGRAM_DIR "${CMAKE_BINARY_DIR}/test-cgi-bin")  # served by the tests' stack
set(KALVOR_TEST_FCGI_PROGRAM_DIR "${CMAKE_BINARY_DIR}/test-fcgi-bin")  # likewise, under /test-fcgi/
set(KALVOR_TEST_STANDALONE_PROGRAM_DIR "${CMAKE_BINARY_DIR}/test-standalone-bin")  # started by the tests
# The small dictionaries the tests' stack serves (platform/dictionary).
set(KALVOR_TEST_DICT_DIR "${CMAKE_BINARY_DIR}/dict-fixture")

# The environment of a test that runs against the stack the tests start.
set(KALVOR_TEST_STACK_ENV
  "KALVOR_STACK_URL=http://127.0.0.1:${KALVOR_TEST_STACK_PORT}"
  "KALVOR_STACK_PORT=${KALVOR_TEST_STACK_PORT}"
  "KALVOR_STACK_TESTS=1"
  "KALVOR_STACK_DICTS=${KALVOR_TEST_DICT_DIR}")

# The environment of a test that runs against the stack as `./run` starts it
# (the system's dictionaries, none of the tests' services), on a port of its
# own (platform/stack's second fixture).
math(EXPR KALVOR_PLAIN_STACK_PORT "${KALVOR_TEST_STACK_PORT} + 10")
set(KALVOR_PLAIN_STACK_ENV
  "KALVOR_STACK_URL=http://127.0.0.1:${KALVOR_PLAIN_STACK_PORT}"
  "KALVOR_STACK_PORT=${KALVOR_PLAIN_STACK_PORT}"
  "KALVOR_STACK_TESTS="
  "KALVOR_STACK_DICTS=")

# kalvor_gtest(NAME SOURCES... [LIBS ...] [STACK] [CONNECTIONS] [LABELS ...])
#   a GoogleTest program registered with CTest; STACK makes it need the
#   local stack fixture (started once for the whole run, stopped at the end).
#   CONNECTIONS (with STACK) runs it once per connection type of the
#   services: NAME against the cgi builds, NAME_fastcgi against the FastCGI
#   builds (KALVOR_TEST_CONNECTION=fastcgi; tests/support's cgi_url).
function(kalvor_gtest name)
  cmake_parse_arguments(T "STACK;CONNECTIONS" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kalvor_test_support kalvor_test_envelope GTest::gtest_main ${T_LIBS})
  set(labels ${T_LABELS})
  if(T_STACK)
    list(APPEND labels e2e)
  else()
    list(APPEND labels unit)
  endif()
  set(columns "${name}|cgi")
  if(T_CONNECTIONS)
    list(APPEND columns "${name}_fastcgi|fastcgi")
  endif()
  foreach(column ${columns})
    string(REPLACE "|" ";" column "${column}")
    list(GET column 0 test)
    list(GET column 1 type)
    add_test(NAME ${test} COMMAND ${name})
    if(T_STACK)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED kalvor_stack
        ENVIRONMENT "${KALVOR_TEST_STACK_ENV};KALVOR_TEST_CONNECTION=${type}")
    endif()
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 300)
    if(T_CONNECTIONS)
      # The columns share the stack's files and limits: one at a time.
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${name})
    endif()
  endforeach()
endfunction()

# kalvor_standalone_column(TEST SERVICE...)
#   the e2e test TEST once more, as TEST_standalone, against the standalone
#   builds of the services named, which tests/support/with_standalone_services
#   starts around it on ports of their own (KALVOR_TEST_CONNECTION=standalone:
#   tests/support's cgi_url gives each its port, any other service its cgi
#   build on the stack).
function(kalvor_standalone_column test)
  add_test(NAME ${test}_standalone
    COMMAND "${CMAKE_SOURCE_DIR}/tests/support/with_standalone_services" "${CMAKE_BINARY_DIR}" ${ARGN}
            -- $<TARGET_FILE:${test}>)
  set_tests_properties(${test}_standalone PROPERTIES FIXTURES_REQUIRED kalvor_stack
    ENVIRONMENT "${KALVOR_TEST_STACK_ENV}" LABELS e2e TIMEOUT 300 RESOURCE_LOCK ${test})
endfunction()

# kalvor_test_program(NAME SOURCES... [LIBS ...] [CGI])
#   a program the tests run, built into ${KALVOR_TEST_PROGRAM_DIR}; CGI
#   builds it as NAME.cgi into ${KALVOR_TEST_CGI_PROGRAM_DIR}.
function(kalvor_test_program name)
  cmake_parse_arguments(P "CGI" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(P_CGI)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${name}.cgi"
                          RUNTIME_OUTPUT_DIRECTORY "${KALVOR_TEST_CGI_PROGRAM_DIR}")
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KALVOR_TEST_PROGRAM_DIR}")
  endif()
  kalvor_remove_old_test_copies(${name})
endfunction()

# kalvor_remove_old_test_copies(NAME): removes NAME and NAME.cgi from the
# suite's folders, where builds before the tests had folders of their own
# put the test programs, so that the stack `./run` starts never serves them.
function(kalvor_remove_old_test_copies name)
  file(REMOVE "${KALVOR_BIN_DIR}/${name}" "${KALVOR_CGI_DIR}/${name}.cgi" "${KALVOR_FCGI_DIR}/${name}.fcgi"
              "${KALVOR_STANDALONE_DIR}/${name}.standalone")
endfunction()
