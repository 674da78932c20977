# Refuses a static runner executable that would need the loader or a relocation at run time:
# it has its own entry and nothing applies relocations before main.
execute_process(COMMAND ${READELF} -lrdW ${EXE} OUTPUT_VARIABLE info RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf failed on ${EXE}")
endif()
foreach(forbidden "INTERP" "There are relocations" "R_X86_64_" "R_AARCH64_" "NEEDED")
  string(FIND "${info}" "${forbidden}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${EXE}: static runner needs run-time help (${forbidden})")
  endif()
endforeach()
