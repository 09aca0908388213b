// How board-file errors show text that came from outside (a value, a key, a
// file name, a message of another reader): every byte that could break the
// one-line form of an error is written as an escape, so one error is always
// one line and the text in it reads back unambiguously.
#pragma once
#include <string>
#include <string_view>

namespace emu {

// The text with control characters written as escapes (\n, \r, \t, \xHH for
// the others and DEL) and the backslash doubled. Bytes from 0x80 up (UTF-8)
// stay as they are.
std::string escaped(std::string_view text);

// escaped(text) between two `mark` characters; the mark inside
// the text is escaped too.
std::string quote(std::string_view text, char mark = '\'');

}  // namespace emu
