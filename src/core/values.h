// Small helpers that turn decoded JSON values from peers into numbers and texts.
// "Absent" and JSON null are the same thing here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/json.h"

namespace tv {

using clock = std::chrono::steady_clock;
using moment = clock::time_point;  // moment{} is the zero moment: never set
using duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

struct floatRes {
  double n = 0;
  bool ok = false;
};
struct intRes {
  int64_t n = 0;
  bool ok = false;
};

// Shortest decimal that reads back to the same double, never with an exponent ("12.5", "30", "0.1").
std::string fmtNum(double v);

std::string clean(const json& v);
std::string clean(std::string_view s);
inline std::string clean(const std::string& s) { return clean(std::string_view(s)); }
inline std::string clean(const char* s) { return clean(std::string_view(s)); }
floatRes toFloat(const json& v);
floatRes textFloat(std::string_view text);  // the text rule of toFloat alone
intRes toInt(const json& v);                // fails outside +-2^53 instead of converting
std::string toStr(const json& v);
std::string num(const json& v);
std::string strip(std::string_view s);
// At most n characters of a UTF-8 text, never cutting one in half.
std::string_view firstChars(std::string_view s, std::size_t n);
int64_t atoiDef(std::string_view s, int64_t def);
std::string itoa(int64_t n);

// Hash of texts that finds a key by string_view without making a string.
struct textHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Age of a moment; the zero moment is 2^62 ns old, older than any limit.
duration since(moment m, moment now);
inline constexpr duration neverAge{int64_t(1) << 62};

// Member lookup that yields null for a missing key or a non-object.
const json& at(const json& v, std::string_view key);
// A JSON true; anything else (a text "true" too) is not.
inline bool isTrue(const json& v) { return v.is_boolean() && v.get<bool>(); }
// A list where one is expected: a non-list value counts as a list of itself, null as empty.
std::vector<const json*> listOf(const json& v);

}  // namespace tv
