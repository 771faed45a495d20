// Protecting secrets with the system: the Windows data-protection API for the current user.
#pragma once

#include <optional>
#include <string>

namespace tv {

// Bytes in, protected (or, with protect false, unprotected) bytes out; none when the system refused.
// Windows build only: elsewhere the tests install their own protection.
std::optional<std::string> dpapi(const std::string& bytes, bool protect);

}  // namespace tv
