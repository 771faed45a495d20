// The settings file read and written by our own code, with the rules of the Windows profile functions:
// names match without regard to case, the first section and the first key of a name count, blanks
// around names and values do not count, and one pair of enclosing quotes is dropped from a value.
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "core/fspath.h"
#include "core/ini.h"

namespace tv {

namespace {

// A line that starts with "[" is a section header when it has a "]": the name is what stands between the
// first "[" and the last "]". Without "]" the line is neither a header nor a key.
bool bracketLine(std::string_view line) {
  line = trimSpace(line);
  return !line.empty() && line.front() == '[';
}

bool headerOf(std::string_view line, std::string_view& name) {
  line = trimSpace(line);
  if (line.empty() || line.front() != '[') return false;
  auto end = line.rfind(']');
  if (end == std::string_view::npos) return false;
  name = trimSpace(line.substr(1, end - 1));
  return true;
}

// The key of a "key=value" line, or none.
std::optional<std::string_view> keyOf(std::string_view line) {
  if (bracketLine(line)) return std::nullopt;
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trimSpace(line.substr(0, eq));
}

std::string valueOf(std::string_view line) {
  auto v = trimSpace(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

struct doc {
  std::vector<std::string> lines;
  std::string_view eol = "\r\n";
  std::string bom;
};

// None when the file exists but cannot be read: then it must not be written either.
std::optional<doc> readDoc(const std::string& file, bool& exists) {
  std::error_code ec;
  auto p = fsPath(file);
  exists = std::filesystem::exists(p, ec);
  doc d;
  if (!exists) return d;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string all = buf.str();
  std::string_view s(all);
  if (s.starts_with("\xEF\xBB\xBF")) {
    d.bom = s.substr(0, 3);
    s.remove_prefix(3);
  }
  if (s.find('\n') != s.npos && s.find("\r\n") == s.npos) d.eol = "\n";
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    size_t end = nl == s.npos ? s.size() : nl;
    std::string line(s.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    d.lines.push_back(std::move(line));
    at = nl == s.npos ? s.size() : nl + 1;
  }
  return d;
}

bool writeAll(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(s.data(), std::streamsize(s.size()));
  out.close();
  return !out.fail();
}

// Written beside the file and renamed over it, so that a failed write leaves the old file whole.
void writeDoc(const std::string& file, const doc& d) {
  std::string s = d.bom;
  for (auto& l : d.lines) {
    s += l;
    s += d.eol;
  }
  auto p = fsPath(file);
  auto tmp = fsPath(file + ".new");
  std::error_code ec;
  if (writeAll(tmp, s)) {
    std::filesystem::rename(tmp, p, ec);
    if (!ec) return;
  }
  std::filesystem::remove(tmp, ec);
  writeAll(p, s);
}

struct span {
  size_t begin, end;  // the header line, and one past the section's last line
};

std::vector<span> sectionsNamed(const doc& d, std::string_view name) {
  std::vector<span> r;
  bool open = false;  // r.back() still runs
  for (size_t i = 0; i < d.lines.size(); i++) {
    std::string_view h;
    if (!headerOf(d.lines[i], h)) continue;
    if (open) r.back().end = i;
    open = sameNoCase(h, name);
    if (open) r.push_back({i, 0});
  }
  if (open) r.back().end = d.lines.size();
  return r;
}

}  // namespace

std::string iniName(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (c != '\0' && c != '\r' && c != '\n') r += c;
  return r;
}

std::string iniValue(std::string_view text) {
  std::string r = iniName(text);
  if (!r.empty()) {
    auto edge = [](char c) { return isSpace(c) || c == '"' || c == '\''; };
    if (edge(r.front()) || edge(r.back())) r = '"' + r + '"';
  }
  return r;
}

std::string iniFile::get(const std::string& section, const std::string& key, const std::string& def) {
  bool exists = false;
  auto d = readDoc(file, exists);
  if (!d) return def;
  auto sec = iniName(section), k = iniName(key);
  auto found = sectionsNamed(*d, sec);
  if (found.empty()) return def;
  for (size_t i = found[0].begin + 1; i < found[0].end; i++) {
    auto lk = keyOf(d->lines[i]);
    if (lk && sameNoCase(*lk, k)) return valueOf(d->lines[i]);
  }
  return def;
}

void iniFile::set(const std::string& section, const std::string& key, const std::string& value) {
  bool exists = false;
  auto d = readDoc(file, exists);
  if (!d) return;
  auto sec = iniName(section), k = iniName(key);
  std::string line = k + "=" + iniValue(value);
  auto found = sectionsNamed(*d, sec);
  if (found.empty()) {
    d->lines.push_back("[" + sec + "]");
    d->lines.push_back(line);
    writeDoc(file, *d);
    return;
  }
  size_t last = found[0].begin;  // the section's last line that is not empty
  for (size_t i = found[0].begin + 1; i < found[0].end; i++) {
    auto lk = keyOf(d->lines[i]);
    if (lk && sameNoCase(*lk, k)) {
      d->lines[i] = line;
      writeDoc(file, *d);
      return;
    }
    if (!trimSpace(d->lines[i]).empty()) last = i;
  }
  d->lines.insert(d->lines.begin() + std::ptrdiff_t(last + 1), line);
  writeDoc(file, *d);
}

void iniFile::del(const std::string& section, const std::string& key) {
  bool exists = false;
  auto d = readDoc(file, exists);
  if (!d || !exists) return;
  auto sec = iniName(section), k = iniName(key);
  auto found = sectionsNamed(*d, sec);
  if (found.empty()) return;
  std::vector<bool> drop(d->lines.size());
  for (auto& s : found) {
    for (size_t i = s.begin; i < s.end; i++) {
      if (k.empty()) {
        drop[i] = true;
      } else if (i > s.begin) {
        auto lk = keyOf(d->lines[i]);
        drop[i] = lk && sameNoCase(*lk, k);
      }
    }
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < d->lines.size(); i++)
    if (!drop[i]) kept.push_back(std::move(d->lines[i]));
  if (kept.size() == d->lines.size()) return;
  d->lines = std::move(kept);
  writeDoc(file, *d);
}

}  // namespace tv
