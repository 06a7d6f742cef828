# A shared library exports exactly the names in EXPECTED (sorted), nothing of
# what it links: cmake -DNM=nm -DLIBRARY=lib.so "-DEXPECTED=A;B" -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT "${names}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()
