/*
 * Turns loosely typed JSON values into numbers, one-line texts and lists, answering unusable input
 * with an empty or failed result. toInt and num build on toFloat, so numbers and numeric texts
 * follow one rule. at and listOf hand out references into their argument, which must outlive them.
 */
#include "core/values.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tv {

namespace {
const json nullValue;
constexpr double maxExact = 9007199254740992.0;  // 2^53

double asDouble(const json& v) {
  // is_number_integer is true for unsigned values as well, so those are left to the next line;
  // read as int64_t, the largest would turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return double(v.get<int64_t>());
  if (v.is_number_unsigned()) return double(v.get<uint64_t>());
  return v.get<double>();
}
}  // namespace

std::string fmtNum(double v) {
  std::array<char, 400> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc{}) return "";
  return std::string(buf.data(), r.ptr);
}

std::string clean(std::string_view text) {
  std::string s(trimSpace(text));
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  // Trimmed again because a replaced character can leave a blank at either end: "|PLA|" becomes "
  // PLA " and then "PLA".
  return std::string(trimSpace(s));
}

std::string clean(const json& v) {
  if (v.is_null() || v.is_discarded()) return "";
  if (v.is_string()) return clean(std::string_view(v.get_ref<const std::string&>()));
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number()) return fmtNum(asDouble(v));
  return clean(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

floatRes toFloat(const json& v) {
  if (v.is_number()) {
    double d = asDouble(v);
    return std::isfinite(d) ? floatRes{d, true} : floatRes{};
  }
  if (v.is_boolean()) return {v.get<bool>() ? 1.0 : 0.0, true};
  if (!v.is_string()) return {};
  return textFloat(v.get_ref<const std::string&>());
}

floatRes textFloat(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return {};
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // The whole text must be consumed, so "12 mm" fails; the finite check turns away "inf" and
  // "nan", which from_chars accepts.
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(d)) return {};
  return {d, true};
}

intRes toInt(const json& v) {
  auto f = toFloat(v);
  // Within 2^53 a double holds whole numbers exactly, and the bound keeps the cast below from
  // overflowing.
  if (!f.ok || !(std::fabs(f.n) <= maxExact)) return {};
  return {int64_t(std::round(f.n)), true};  // std::round: halves away from zero
}

std::string toStr(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number()) return fmtNum(asDouble(v));
  return "";
}

std::string num(const json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return "";
  auto i = toInt(v);
  return i.ok ? std::to_string(i.n) : "";
}

std::string strip(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (!isSpace(c)) r += c;
  return r;
}

std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  for (; i < s.size(); ++i) {
    // Only a byte that starts a character counts. With n = 2, "aüb" stops at the "b", after three
    // bytes, so the "ü" stays whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
}

int64_t atoiDef(std::string_view s, int64_t def) {
  s = trimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return def;
  int64_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return def;
  return n;
}

std::string itoa(int64_t n) { return std::to_string(n); }

duration since(moment m, moment now) {
  // Subtracting the zero moment would yield the bare clock reading, which may be small and make
  // something never set look recent.
  if (m == moment{}) return neverAge;
  return now - m;
}

const json& at(const json& v, std::string_view key) {
  if (!v.is_object()) return nullValue;
  auto it = v.find(key);
  return it == v.end() ? nullValue : *it;
}

std::vector<const json*> listOf(const json& v) {
  std::vector<const json*> r;
  if (v.is_array()) {
    r.reserve(v.size());
    for (const auto& e : v) r.push_back(&e);
  } else if (!v.is_null() && !v.is_discarded()) {
    r.push_back(&v);
  }
  return r;
}

}  // namespace tv
