// Header lines of requests and responses, and the rules for names and values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace tv {

struct httpHeader {
  std::string name, value;
};
// In the order they are sent or were received; names compare without regard to ASCII case.
using httpHeaders = std::vector<httpHeader>;

// The value of the first header of that name, or none.
const std::string* headerOf(const httpHeaders& h, std::string_view name);
// Replaces the first header of that name in place (dropping later ones), or appends it.
void setHeader(httpHeaders& h, std::string_view name, std::string value);
void delHeader(httpHeaders& h, std::string_view name);

// Adds one line of a response head (without its line break): "Name: value", or the continuation of the
// previous header (a line that starts with a blank or a tab); anything else is ignored.
void addHeaderLine(httpHeaders& h, std::string_view line);

// True when a header may be sent as given: a token for a name, no CR, LF or NUL in the value.
bool headerOk(const httpHeader& h);

}  // namespace tv
