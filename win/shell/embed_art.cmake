# Writes the shell's drawn icons as C++ byte arrays:
#   cmake -DOUT=<file.cpp> -DART=<folder> -P embed_art.cmake
# Each art/shell32_<n>.ico becomes icon number n of the table.
file(GLOB icons "${ART}/shell32_*.ico")
list(SORT icons)
set(arrays "")
set(rows "")
foreach(icon IN LISTS icons)
  get_filename_component(stem "${icon}" NAME_WE)
  string(REGEX REPLACE "^shell32_" "" number "${stem}")
  file(READ "${icon}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kIcon${number}[] = {${bytes}};\n")
  string(APPEND rows "    {${number}, kIcon${number}, sizeof kIcon${number}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Written by embed_art.cmake from win/shell/art; do not edit.\n"
  "#include \"win/shell/art.h\"\n\nnamespace win::detail {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const ShellArt kShellArt[] = {\n${rows}};\n"
  "const std::size_t kShellArtCount = sizeof kShellArt / sizeof kShellArt[0];\n\n}  // namespace win::detail\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
