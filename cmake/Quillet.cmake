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
  # Whatever the developer's display and QUILLET_UI, these tests stay headless.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QUILLET_UI=headless")
endfunction()

# quillet_resources(TARGET target SOURCES a.qrc ...)
# Compiles resource sources with quillet-rc into a C++ file linked into the
# target, which then exports its resource table (QuilletResourceTable): a
# resource library, or a program with its own small string table.
function(quillet_resources)
  cmake_parse_arguments(R "" "TARGET" "SOURCES" ${ARGN})
  set(sources "")
  foreach(s IN LISTS R_SOURCES)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE abs)
    list(APPEND sources ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${R_TARGET}_resources.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND quillet-rc --output ${out} --depfile ${out}.d ${sources}
    DEPENDS quillet-rc ${sources}
    DEPFILE ${out}.d
    COMMENT "Compiling resources of ${R_TARGET}"
    VERBATIM)
  target_sources(${R_TARGET} PRIVATE ${out})
  get_target_property(type ${R_TARGET} TYPE)
  if(type STREQUAL "EXECUTABLE")
    # A program's own table is found through its own module, as a library's is.
    target_link_options(${R_TARGET} PRIVATE "LINKER:--export-dynamic-symbol=QuilletResourceTable")
  endif()
endfunction()

# The suite's built programs and libraries, as quillet-machine install-suite
# places them in a machine's program folder: one line each in the manifest
# written at the end of the top-level CMakeLists.txt.
#
# quillet_suite_file(<target> NAME <file name> | STRING <string id> [COMPONENT <name>] [FILE <path>])
#   NAME:      a fixed file name ("Unitor.dll")
#   STRING:    the resource string that names the file (10000 for the backup program)
#   COMPONENT: placed only on machines whose profile has that outside component
#   FILE:      what the target builds, when it is no program or library (the help file)
set(QUILLET_SUITE_MANIFEST "${PROJECT_BINARY_DIR}/suite-manifest.txt")
function(quillet_suite_file target)
  cmake_parse_arguments(S "" "NAME;STRING;COMPONENT;FILE" "" ${ARGN})
  if(S_STRING)
    set(name "#${S_STRING}")
  elseif(S_NAME)
    set(name "${S_NAME}")
  else()
    message(FATAL_ERROR "quillet_suite_file(${target}): NAME or STRING")
  endif()
  if(NOT S_COMPONENT)
    set(S_COMPONENT "-")
  endif()
  if(NOT S_FILE)
    set(S_FILE "$<TARGET_FILE:${target}>")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLET_SUITE_FILES "${name}\t${S_COMPONENT}\t${S_FILE}")
  set_property(GLOBAL APPEND PROPERTY QUILLET_SUITE_TARGETS ${target})
endfunction()

# The platform stand-in (win/ and the machine core) exists once per process,
# as Windows' own libraries do: shared libraries with their whole API
# visible, so a program and the suite libraries it loads share one last
# error, clock, set of privileges, message queue per thread, resource handle
# and current machine.
function(quillet_platform_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET default
    VISIBILITY_INLINES_HIDDEN OFF)
endfunction()
