# Writes HEADER defining NAME as the build identity (the GNU build-id note) of MODULE, as the
# window reads it from a module's file: run after the module is linked. The header is rewritten
# only when the identity changed, so an unchanged module compiles nothing again.
execute_process(COMMAND ${READELF} -n ${MODULE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "Build ID: ([0-9a-f]+)" found "${notes}")
if(NOT found)
  message(FATAL_ERROR "${MODULE} carries no build identity")
endif()
file(CONFIGURE OUTPUT ${HEADER} CONTENT "#pragma once\n#define ${NAME} \"${CMAKE_MATCH_1}\"\n")
