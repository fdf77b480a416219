// Windows-1250 texts from the module, shown as UTF-8 with every control byte
// escaped, so that bytes from the PBX can never steer a terminal or split a
// log line.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host {

// Appends `text` (Windows-1250) to `out` as UTF-8. Control bytes (0x00-0x1F,
// 0x7F) and bytes that Windows-1250 leaves undefined become \xNN.
void AppendCp1250AsUtf8(std::string& out, std::string_view text);

// Appends `text` as the inside of a JSON string: the same conversion, with
// quotes, backslashes and control bytes escaped the JSON way.
void AppendJsonString(std::string& out, std::string_view text);

// Appends UTF-8 `text` from outside (option values, peer addresses) with
// control bytes escaped as \xNN.
void AppendEscapedUtf8(std::string& out, std::string_view text);

// Appends `text` that ought to be UTF-8 (names from files, sites, paths) so
// that the output stays well-formed UTF-8: each well-formed character is
// kept, control characters (C0, DEL, C1) and bytes that are not part of a
// well-formed character become \xNN.
void AppendCheckedUtf8(std::string& out, std::string_view text);

// The same as the inside of a JSON string: \uNNNN for a control character
// or a stray byte (as U+00NN), quotes and backslashes escaped.
void AppendJsonUtf8String(std::string& out, std::string_view text);

}  // namespace smdr::host
