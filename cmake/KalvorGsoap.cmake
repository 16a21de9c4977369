# gSOAP, the independent SOAP toolkit the tests and benchmarks compare with
# (Debian's gsoap: wsdl2h and soapcpp2; libgsoap-dev: its runtime and
# header). Its code is generated from the suite's WSDLs into the build tree,
# never into the sources.
#
# KALVOR_GSOAP_FOUND says whether every part is there; KALVOR_GSOAP_MISSING
# names the parts that are not.
find_program(KALVOR_WSDL2H wsdl2h)
find_program(KALVOR_SOAPCPP2 soapcpp2)
find_path(KALVOR_GSOAP_INCLUDE stdsoap2.h)
find_library(KALVOR_GSOAP_ARCHIVE NAMES libgsoap++.a)
find_file(KALVOR_GSOAP_TYPEMAP typemap.dat PATHS /usr/share/gsoap/WS NO_DEFAULT_PATH)
find_path(KALVOR_GSOAP_IMPORT stlvector.h PATHS /usr/share/gsoap/import NO_DEFAULT_PATH)
set(KALVOR_GSOAP_MISSING)
foreach(part KALVOR_WSDL2H KALVOR_SOAPCPP2 KALVOR_GSOAP_INCLUDE KALVOR_GSOAP_ARCHIVE KALVOR_GSOAP_TYPEMAP
             KALVOR_GSOAP_IMPORT)
  if(NOT ${part})
    list(APPEND KALVOR_GSOAP_MISSING ${part})
  endif()
endforeach()
if(KALVOR_GSOAP_MISSING)
  set(KALVOR_GSOAP_FOUND OFF)
else()
  set(KALVOR_GSOAP_FOUND ON)
endif()

# kalvor_gsoap_code(DIR WSDL client|server [CLASSES BINDING]): the rule that
# writes gSOAP's code for WSDL (as the build serves it: its namespace hosts)
# into DIR, and in KALVOR_GSOAP_SOURCES the sources to compile. CLASSES
# generates C++ classes of the binding BINDING on a shared context
# (soapBINDINGProxy.cpp or soapBINDINGService.cpp); without it, gSOAP's C
# style functions (soapClient.cpp or soapServer.cpp). The generated code is
# gSOAP's, not ours: compiled without our warnings.
function(kalvor_gsoap_code dir wsdl role)
  cmake_parse_arguments(G "" "CLASSES" "" ${ARGN})
  file(MAKE_DIRECTORY "${dir}")
  get_filename_component(name "${wsdl}" NAME_WE)
  set(served "${dir}/${name}.wsdl")
  kalvor_served_text("${wsdl}" "${served}")
  if(role STREQUAL "client")
    set(side -C)
    set(kind Proxy)
    set(plain soapClient.cpp)
  else()
    set(side -S)
    set(kind Service)
    set(plain soapServer.cpp)
  endif()
  set(flags -x -w -L)  # no sample messages, no WSDL or schema written back, no library stubs
  if(G_CLASSES)
    list(APPEND flags -j)
    set(sources "${dir}/soapC.cpp" "${dir}/soap${G_CLASSES}${kind}.cpp")
  else()
    set(sources "${dir}/soapC.cpp" "${dir}/${plain}")
  endif()
  add_custom_command(OUTPUT ${sources} "${dir}/soapH.h" "${dir}/soapStub.h"
    COMMAND "${KALVOR_WSDL2H}" -o "${dir}/${name}.h" -t "${KALVOR_GSOAP_TYPEMAP}" "${served}"
    COMMAND "${KALVOR_SOAPCPP2}" ${side} ${flags} -d "${dir}" -I "${KALVOR_GSOAP_IMPORT}" "${dir}/${name}.h"
    DEPENDS "${served}"
    COMMENT "gSOAP ${role} code from ${wsdl}"
    VERBATIM)
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-w")
  set(KALVOR_GSOAP_SOURCES ${sources} PARENT_SCOPE)
endfunction()
