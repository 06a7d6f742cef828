# quillet-rc on a source that breaks two rules: it fails, writes no output,
# and names each fault by file and line.
file(REMOVE ${OUT})
execute_process(
  COMMAND ${RC} --output ${OUT} ${FIXTURE}/refused.qrc
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "quillet-rc accepted refused.qrc")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "quillet-rc wrote ${OUT} despite errors")
endif()
foreach(expected
    "refused.qrc:4: error: string 5 is defined twice (first at ${FIXTURE}/refused.qrc:3)"
    "refused.qrc:9: error: the button has no id")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing \"${expected}\" in:\n${errors}")
  endif()
endforeach()
