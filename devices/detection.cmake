# Detection: the buses, the Windows 2000/XP finders, device records and the
# three detection exports. It calls the I/O exports by name; Unitor links
# both halves, the tests a scripted fake of the I/O half.
add_library(unitor_detection STATIC
  src/drive_detector.cpp
  src/device_records.cpp
  src/load_device_options.cpp
  src/finders_nt.cpp
  src/ide_finder_nt.cpp
  src/finders_9x.cpp
  src/detection_exports.cpp)
quillet_target(unitor_detection)
target_link_libraries(unitor_detection PUBLIC core win_files win_registry win_msg win_base)

quillet_test(NAME unitor_detection_tests
  SOURCES
    tests/fake_io.cpp
    tests/detection_tables_test.cpp
    tests/mounted_letters_test.cpp
    tests/scan_test.cpp
    tests/finders_9x_test.cpp
  LIBS unitor_detection core_testing machine_testing win_devices win_files win_registry)

# Whole scans over the real I/O half, linked as Unitor links it.
quillet_test(NAME unitor_detection_io_tests
  SOURCES tests/real_io_scan_test.cpp
  LIBS unitor_detection unitor_io core_testing machine_testing tessio_host orvinq)

# End to end: a program of the suite binding the built Unitor (both halves)
# on a temporary M1, one process per step.
add_executable(unitor_detect_step tests/e2e/detect_step.cpp)
quillet_target(unitor_detect_step TEST)
target_link_libraries(unitor_detect_step PRIVATE core win_files win_module)
# Detection with the fake I/O half as the library the step program binds:
# the binder across detach and attach, independent of the real I/O.
add_library(unitor_detection_standin SHARED tests/fake_io.cpp)
quillet_target(unitor_detection_standin)
target_link_libraries(unitor_detection_standin PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,unitor_detection>" win_devices)
target_link_options(unitor_detection_standin PRIVATE "LINKER:-Bsymbolic")
quillet_test(NAME unitor_detect_standin_tests
  SOURCES tests/e2e/detect_standin_test.cpp
  LIBS core_testing machine_testing win_devices win_process
  LABEL system)
add_dependencies(unitor_detect_standin_tests unitor_detect_step unitor_detection_standin)
target_compile_definitions(unitor_detect_standin_tests PRIVATE
  QUILLET_DETECT_STEP="$<TARGET_FILE:unitor_detect_step>"
  QUILLET_UNITOR_STANDIN="$<TARGET_FILE:unitor_detection_standin>")

# "Unitor.dll" holds both halves: the detection exports beside the I/O ones.
target_link_libraries(Unitor PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,unitor_detection>")

quillet_test(NAME unitor_e2e_tests
  SOURCES tests/e2e/detect_e2e_test.cpp
  LIBS core_testing machine_testing win_devices
  LABEL system)
add_dependencies(unitor_e2e_tests unitor_detect_step Unitor)
target_compile_definitions(unitor_e2e_tests PRIVATE QUILLET_DETECT_STEP="$<TARGET_FILE:unitor_detect_step>")

# Windows 9x end to end: stored records on M5 and M7, through the built Unitor.
add_executable(unitor_nine_step tests/e2e/nine_step.cpp)
quillet_target(unitor_nine_step TEST)
target_link_libraries(unitor_nine_step PRIVATE core win_module)
quillet_test(NAME unitor_nine_e2e_tests
  SOURCES tests/e2e/nine_e2e_test.cpp
  LIBS core_testing machine_testing win_devices win_registry orvinq
  LABEL system)
add_dependencies(unitor_nine_e2e_tests unitor_nine_step Unitor quillet-machine)
target_compile_definitions(unitor_nine_e2e_tests PRIVATE QUILLET_DETECT_STEP="$<TARGET_FILE:unitor_nine_step>"
  QUILLET_E2E_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e"
  QUILLET_MACHINE_TOOL="$<TARGET_FILE:quillet-machine>")
