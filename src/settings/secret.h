// Access codes and tokens as they stand in the settings file: "dpapi:" + hexadecimal of the protected
// bytes, or an older plain value.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tv {

// Bytes in, bytes out, or none when the system refused. Both return none until the program installs
// the system's protection; tests install their own.
using protectHook = std::function<std::optional<std::string>(const std::string& bytes)>;
extern protectHook protectFn;
extern protectHook unprotectFn;

// "" for an empty text; none when the text could not be protected: then nothing may be written, neither
// the text in clear nor "" over a value stored earlier.
std::optional<std::string> secretEncode(const std::string& text);
// A value that cannot be unprotected, or a damaged one, reads as "".
std::string secretDecode(const std::string& stored);

}  // namespace tv
