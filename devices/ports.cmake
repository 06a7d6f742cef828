add_library(unitor_ports STATIC src/ata_engine.cpp)
quillet_target(unitor_ports)
target_link_libraries(unitor_ports PUBLIC core win_devices win_files win_base)
