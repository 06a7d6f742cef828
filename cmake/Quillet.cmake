# Project-wide target helpers: warnings, sanitizers, tests.

# Our own code builds warning-free; third-party headers come in as SYSTEM.
add_library(quillet_warnings INTERFACE)
target_compile_options(quillet_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
  -Wimplicit-fallthrough -Waddress-of-packed-member)

add_library(quillet_sanitize INTERFACE)
if(QUILLET_SANITIZE)
  target_compile_options(quillet_sanitize INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillet_sanitize INTERFACE -fsanitize=address,undefined)
endif()

# Every project target gets warnings and (in the test build) sanitizers.
function(quillet_target target)
  target_link_libraries(${target} PRIVATE quillet_warnings quillet_sanitize)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# quillet_test(NAME target SOURCES ... LIBS ... [LABEL unit|system|gui])
function(quillet_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quillet_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL})
endfunction()
