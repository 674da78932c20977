# Builds one man page (run as cmake -P with SOURCE, TARGET, VERSION, PANDOC, GZIP): the
# Markdown with @VERSION@ replaced, pandoc's roff of it as TARGET, and TARGET.gz for install.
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
