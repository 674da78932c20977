# Checks a Windows sampler executable: its only imports are KERNEL32.dll's five functions and
# its stack is 2 MiB reserved and committed. On a mismatch the executable is removed, so that
# the build fails now and again next time.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE=apng-sampler.exe -P check_windows_executable.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${EXE})
  message(FATAL_ERROR "objdump -p failed on ${EXE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
# Import lookup entries: "<rva>\t<hint>  <name>" under each DLL Name line.
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+  [A-Za-z0-9_]+" entries "${dump}")
set(functions "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*  " "" name "${entry}")
  list(APPEND functions ${name})
endforeach()
list(SORT functions)
set(expected ExitProcess GetLastError GetStdHandle ReadFile WriteFile)

set(problems "")
if(NOT dlls STREQUAL "DLL Name: KERNEL32.dll")
  string(APPEND problems "imported libraries: ${dlls}; ")
endif()
if(NOT functions STREQUAL expected)
  string(APPEND problems "imported functions: ${functions}; ")
endif()
foreach(field SizeOfStackReserve SizeOfStackCommit)
  if(NOT dump MATCHES "${field}[ \t]+0*200000\n")
    string(APPEND problems "${field} is not 2 MiB; ")
  endif()
endforeach()
if(problems)
  file(REMOVE ${EXE})
  message(FATAL_ERROR "${EXE}: ${problems}expected KERNEL32.dll with ${expected} only, 2 MiB stack")
endif()
message(STATUS "${EXE}: imports KERNEL32.dll ${functions}; stack 2 MiB reserved and committed")
