add_library(unitor_ports STATIC src/ata_engine.cpp src/port_access.cpp)
quillet_target(unitor_ports)
target_link_libraries(unitor_ports PUBLIC core win_devices win_files win_base
  PRIVATE win_msg tessio_host orvinq)

quillet_test(NAME unitor_ports_tests
  SOURCES
    tests/scripted_ports.cpp
    tests/engine_sequence_test.cpp
    tests/port_hardware_test.cpp
    tests/port_lock_test.cpp
  LIBS unitor_ports machine_testing)
