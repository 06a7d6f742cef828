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

# The layers (cmake/layers.txt): each target sees the include folders of its
# own layer and of the layers it uses, nothing else, so an #include across the
# layers fails to compile. Every folder of a layer gets a root of its own in the
# build tree, holding only a link to it: <build>/layers/<folder>/<folder>.
set(QUILLET_LAYERS_FILE "${CMAKE_CURRENT_LIST_DIR}/layers.txt")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLET_LAYERS_FILE}")
set(QUILLET_LAYER_NAMES "")
file(STRINGS "${QUILLET_LAYERS_FILE}" lines)
set(statements "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  if(line MATCHES "^[ \t]" AND statements)
    list(POP_BACK statements last)
    list(APPEND statements "${last} ${line}")
  elseif(NOT line STREQUAL "")
    list(APPEND statements "${line}")
  endif()
endforeach()
list(FILTER statements INCLUDE REGEX "^layer ")
foreach(line IN LISTS statements)
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  list(POP_FRONT words keyword name)
  set(folders "")
  set(uses "")
  set(target_list folders)
  foreach(word IN LISTS words)
    if(word STREQUAL "uses")
      set(target_list uses)
    else()
      list(APPEND ${target_list} ${word})
    endif()
  endforeach()
  list(APPEND QUILLET_LAYER_NAMES ${name})
  set(QUILLET_LAYER_${name}_FOLDERS ${folders})
  set(QUILLET_LAYER_${name}_USES ${uses})
  foreach(folder IN LISTS folders)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${folder}")
      string(REPLACE "/" "_" id "${folder}")
      get_filename_component(parent "${PROJECT_BINARY_DIR}/layers/${id}/${folder}" DIRECTORY)
      file(MAKE_DIRECTORY "${parent}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${PROJECT_BINARY_DIR}/layers/${id}/${folder}" SYMBOLIC)
    endif()
  endforeach()
endforeach()
# Tests stand above every layer.
list(GET QUILLET_LAYER_NAMES -1 QUILLET_TEST_LAYER)

# The include roots of a folder's code (relative to the source root), or of
# test code.
function(quillet_layer_roots folder test out)
  set(layer "")
  set(length 0)
  foreach(name IN LISTS QUILLET_LAYER_NAMES)
    foreach(f IN LISTS QUILLET_LAYER_${name}_FOLDERS)
      string(LENGTH "${f}" n)
      if((folder STREQUAL f OR folder MATCHES "^${f}/") AND n GREATER length)
        set(layer ${name})
        set(length ${n})
      endif()
    endforeach()
  endforeach()
  if(test)
    set(layer ${QUILLET_TEST_LAYER})
  elseif(NOT layer)
    message(FATAL_ERROR "${folder}/ is in no layer: add it to cmake/layers.txt")
  endif()
  set(visible "")
  foreach(name IN LISTS layer QUILLET_LAYER_${layer}_USES)
    list(APPEND visible ${QUILLET_LAYER_${name}_FOLDERS})
  endforeach()
  set(roots "")
  foreach(f IN LISTS visible)
    set(nested FALSE)
    foreach(other IN LISTS visible)
      if(f MATCHES "^${other}/")
        set(nested TRUE)  # seen through the folder holding it
      endif()
    endforeach()
    if(NOT nested AND EXISTS "${PROJECT_SOURCE_DIR}/${f}")
      string(REPLACE "/" "_" id "${f}")
      list(APPEND roots "${PROJECT_BINARY_DIR}/layers/${id}")
    endif()
  endforeach()
  set(${out} ${roots} PARENT_SCOPE)
endfunction()

# Every project target gets warnings, (in the test build) sanitizers and the
# include roots of its layer. A target all of whose sources are test code
# (below a tests or testing folder), or made with TEST, sees every layer.
function(quillet_target target)
  cmake_parse_arguments(Q "TEST" "" "" ${ARGN})
  target_link_libraries(${target} PRIVATE quillet_warnings quillet_sanitize)
  get_target_property(sources ${target} SOURCES)
  set(test ${Q_TEST})
  if(NOT test AND sources)
    set(test TRUE)
    foreach(s IN LISTS sources)
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE abs)
      if(NOT abs MATCHES "/(tests|testing)/")
        set(test FALSE)
      endif()
    endforeach()
  endif()
  # The layer of the folder of its first source (a tool in a folder of its
  # own, as win/ui/screen/gallery, has its own layer), else of its CMakeLists.
  set(where "${CMAKE_CURRENT_SOURCE_DIR}")
  if(sources)
    list(GET sources 0 first)
    cmake_path(ABSOLUTE_PATH first BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE first)
    cmake_path(GET first PARENT_PATH dir)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE inside)
    if(inside)
      set(where "${dir}")
    endif()
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${where}")
  quillet_layer_roots("${folder}" "${test}" roots)
  target_include_directories(${target} PRIVATE ${roots})
endfunction()

# quillet_test(NAME target SOURCES ... LIBS ... [LABEL unit|system|gui])
function(quillet_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quillet_target(${T_NAME} TEST)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # Whatever the developer's display and QUILLET_UI, these tests stay headless.
  # Listing a sanitized binary's tests can take seconds on a busy machine.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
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
