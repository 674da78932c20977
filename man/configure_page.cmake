# Builds one man page (run as cmake -P with SOURCE, TARGET, VERSION, PANDOC, GZIP, and for
# the page that lists the reasons of refusals REASONS_HEADER and REASONS_TEXT): the Markdown
# with @VERSION@ (and @REASON_TABLE@) replaced, pandoc's roff of it as TARGET, and TARGET.gz
# for install.
if(REASONS_HEADER)
  include(${CMAKE_CURRENT_LIST_DIR}/reason_table.cmake)
  reason_table(REASON_TABLE ${REASONS_HEADER} ${REASONS_TEXT})
endif()
configure_file(${SOURCE} ${TARGET}.md @ONLY)
execute_process(COMMAND ${PANDOC} --standalone --to man ${TARGET}.md --output ${TARGET}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pandoc failed on ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -c ${TARGET} OUTPUT_FILE ${TARGET}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${TARGET}")
endif()
