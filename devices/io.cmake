# The I/O half: the eleven exports, their dispatch and the SCSI transports.
# Linked into Unitor and into each program that exports the same names
# (quillet_program_exports(<program> ${UNITOR_IO_EXPORTS})).
# Sorted, as the export check compares them; seen by the folders added later.
set(UNITOR_IO_EXPORTS
  CHECK_PASSWORD I13_READ_SECTOR I13_WRITE_SECTOR ISSUE_INQUIRY ISSUE_SCSI_INQUIRY ISSUE_SCSI_ONE_BUTTON
  IS_DRIVER_ACTIVE READ_SECTOR REMOVE_PASSWORD SET_PASSWORD WRITE_SECTOR CACHE INTERNAL "the I/O exports")

add_library(unitor_io STATIC
  src/exports.cpp
  src/device_io.cpp
  src/nt_scsi_transport.cpp
  src/aspi_transport.cpp
  src/int13_access.cpp)
quillet_target(unitor_io)
target_link_libraries(unitor_io PUBLIC unitor_ports core win_devices win_files win_module win_sync win_thunk16 win_msg win_base)

# "Unitor.dll": the exports (compiled in here, so the linker keeps them) over
# the I/O half. Stays mapped once loaded, as the other suite libraries.
add_library(Unitor SHARED src/exports.cpp)
quillet_target(Unitor)
target_link_libraries(Unitor PRIVATE unitor_io)
target_link_options(Unitor PRIVATE "LINKER:-Bsymbolic" "LINKER:--no-undefined" "LINKER:-z,nodelete"
  "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/unitor.map")
set_property(TARGET Unitor APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/unitor.map")
quillet_suite_file(Unitor NAME Unitor.dll)

add_test(NAME devices.unitor_exports
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:Unitor>
    "-DEXPECTED=CHANGE_YRT_DRIVELETTER;CHECK_PASSWORD;GET_YRT_DRIVELETTERS;I13_READ_SECTOR;I13_WRITE_SECTOR;ISSUE_INQUIRY;ISSUE_SCSI_INQUIRY;ISSUE_SCSI_ONE_BUTTON;IS_DRIVER_ACTIVE;IS_YRT_PRESENT;READ_SECTOR;REMOVE_PASSWORD;SET_PASSWORD;WRITE_SECTOR"
    -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
set_tests_properties(devices.unitor_exports PROPERTIES LABELS unit)

quillet_test(NAME unitor_io_tests
  SOURCES
    tests/dispatch_test.cpp
    tests/nt_transport_test.cpp
    tests/aspi_transport_test.cpp
    tests/int13_access_test.cpp
    tests/strict_drive_test.cpp
  LIBS unitor_io machine_testing core_testing tessio_host orvinq win_process win_thunk16)
add_dependencies(unitor_io_tests wnaspi32 yrt16)
target_compile_definitions(unitor_io_tests PRIVATE QUILLET_WNASPI32="$<TARGET_FILE:wnaspi32>"
  QUILLET_YRT16="$<TARGET_FILE:yrt16>")

# End to end: a program in the program folder that loads "Unitor.dll" by name,
# one process per step.
add_executable(unitor_probe tests/unitor_probe.cpp)
quillet_target(unitor_probe)
target_link_libraries(unitor_probe PRIVATE core win_devices win_files win_module win_process)

quillet_test(NAME unitor_library_tests
  SOURCES tests/unitor_library_test.cpp
  LIBS core_testing win_process machine_core
  LABEL system)
target_compile_definitions(unitor_library_tests PRIVATE
  QUILLET_UNITOR_PROBE="$<TARGET_FILE:unitor_probe>"
  QUILLET_MACHINE_TOOL="$<TARGET_FILE:quillet-machine>")
add_dependencies(unitor_library_tests unitor_probe quillet-machine suite_files)

