// The key/value store behind the settings: the INI file through the Windows profile functions, or the
// same format read and written by our own code.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// Key/value store behind the settings. An empty key in del removes the whole section.
struct iniStore {
  virtual ~iniStore() = default;
  virtual std::string get(const std::string& section, const std::string& key, const std::string& def) = 0;
  virtual void set(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual void del(const std::string& section, const std::string& key) = 0;
};

// The settings file through the Windows profile functions (Windows build only). A new file is created as
// UTF-16 so that any text survives the round trip.
struct winIni : iniStore {
  std::string file;
  explicit winIni(std::string path) : file(std::move(path)) {}
  std::string get(const std::string& section, const std::string& key, const std::string& def) override;
  void set(const std::string& section, const std::string& key, const std::string& value) override;
  void del(const std::string& section, const std::string& key) override;
};

// The same file format read and written by our own code, UTF-8: "[section]" headers and "key=value"
// lines. Names match without regard to ASCII case; the first section or key of a name counts. Lines it
// does not understand are kept as they are.
struct iniFile : iniStore {
  std::string file;
  explicit iniFile(std::string path) : file(std::move(path)) {}
  std::string get(const std::string& section, const std::string& key, const std::string& def) override;
  void set(const std::string& section, const std::string& key, const std::string& value) override;
  void del(const std::string& section, const std::string& key) override;
};

// What both stores write for a name or value: NUL and line breaks removed (a line break would start a
// new line in the file); a value with blanks or a quote at either end is put in quotes, because readers
// of the format trim blanks and drop one pair of enclosing quotes.
std::string iniName(std::string_view text);
std::string iniValue(std::string_view text);

}  // namespace tv
