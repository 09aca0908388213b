# Writes the text of IN as a C++ raw string constant NAME into the header OUT.
# Run with: cmake -DIN=... -DOUT=... -DNAME=... -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")EMBEDDED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter )EMBEDDED\"")
endif()
set(content "// Generated from ${IN} at build time; do not edit.\n#pragma once\n#include <string_view>\n\nnamespace emu {\ninline constexpr std::string_view ${NAME} = R\"EMBEDDED(${text})EMBEDDED\";\n}  // namespace emu\n")
# Rewrite only on change, so dependents are not rebuilt needlessly.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
