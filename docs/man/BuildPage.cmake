# Checks one man page with groff (every warning counts) and writes it
# compressed, without a name or time in the gzip header so the package is
# reproducible. Run with -DGROFF= -DPAGE= -DOUTPUT=.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${PAGE}
    RESULT_VARIABLE result ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE}: groff finds fault with it:\n${warnings}")
  endif()
endif()
execute_process(COMMAND gzip -9n -c ${PAGE} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "cannot compress ${PAGE}")
endif()
