# cmake -DOUTPUT=<file.cpp> -DICONS=<png;png;...> -P embed_icons.cmake
# Writes the window icon's PNG files as byte arrays (brundax::shell::window_icons()).
set(_body "")
set(_list "")
set(_n 0)
foreach(_png IN LISTS ICONS)
  file(READ ${_png} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _body "const unsigned char kIcon${_n}[] = {${_bytes}};\n")
  string(APPEND _list "        {kIcon${_n}, sizeof kIcon${_n}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Generated from shell/icons by embed_icons.cmake.\n#include \"shell.hpp\"\n\nnamespace brundax::shell {\nnamespace {\n${_body}}  // namespace\n\nstd::span<const IconPng> window_icons() {\n    static const IconPng icons[] = {\n${_list}    };\n    return icons;\n}\n\n}  // namespace brundax::shell\n")
