# The shipped image holds only code that module_entry reaches: functions that only tests call
# (named in TEST_ONLY) must have been dropped by the link, and the entry must be there.
#   cmake -DNM=nm -DELF=module_elf -DTEST_ONLY="a;b" -P module_image_symbols.cmake
execute_process(COMMAND ${NM} --defined-only -C ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ELF}")
endif()
if(NOT symbols MATCHES "module_entry")
  message(FATAL_ERROR "module_entry is not in the image")
endif()
foreach(name IN LISTS TEST_ONLY)
  if(symbols MATCHES "[ :]${name}\\(")
    message(FATAL_ERROR "the shipped image holds ${name}, which only tests call")
  endif()
endforeach()
string(REGEX MATCHALL "\n[0-9a-f]+ [tT] " functions "\n${symbols}")
list(LENGTH functions count)
message(STATUS "module image: ${count} functions, none of: ${TEST_ONLY}")
