# One end-to-end request through the real sampler under memcheck; errors fail the test.
execute_process(COMMAND ${REQUEST_TOOL} ${EXAMPLE} 0.35 0 OUTPUT_FILE ${WORK}/valgrind_example.request
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "could not write the request")
endif()
execute_process(COMMAND ${VALGRIND} --error-exitcode=99 -q ${SAMPLER}
                INPUT_FILE ${WORK}/valgrind_example.request OUTPUT_FILE ${WORK}/valgrind_example.response
                RESULT_VARIABLE status)
file(SIZE ${WORK}/valgrind_example.response size)
if(NOT status EQUAL 0 OR NOT size EQUAL 9248)
  message(FATAL_ERROR "sampler under valgrind: status ${status}, ${size} bytes")
endif()
