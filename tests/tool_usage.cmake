# A tool's usage: `TOOL --help` prints it on standard output, nothing on standard error, and
# exits 0; `TOOL` without arguments prints it on standard error and exits 2, writing nothing.
#   cmake -DTOOL=path -DUSAGE=first-line -P tool_usage.cmake
execute_process(COMMAND ${TOOL} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "${TOOL} --help: exit ${status}, standard error '${err}'")
endif()
string(FIND "${out}" "${USAGE}\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help printed '${out}', not a usage starting '${USAGE}'")
endif()
execute_process(COMMAND ${TOOL} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${USAGE}\n" at)
if(NOT status EQUAL 2 OR NOT out STREQUAL "" OR NOT at EQUAL 0)
  message(FATAL_ERROR "${TOOL} without arguments: exit ${status}, standard output '${out}', standard error '${err}'")
endif()
