// A printer's ha-bambulab entities in Home Assistant: found in the entity registry by the printer's serial
// number, their current states, and the status line built from them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/statusline.h"
#include "core/values.h"

namespace tv {

// The current state of one entity.
struct haVal {
  std::string s;  // the state text as the server gives it
  json a;         // its attributes object; null when there is none
};

// The states of one printer's entities, rebuilt at the start of every conversation.
struct haState {
  // entity id -> key: one of haEntityKeys, "tray|" + unit + "|" + digit, or "ext|" + digit (maybe empty)
  std::unordered_map<std::string, std::string, textHash, std::equal_to<>> keys;
  // key -> state, only while the server has given one; sorted bytewise (the tray order depends on it)
  std::map<std::string, haVal, std::less<>> vals;

  // Rebuilds keys and vals from the entity registry list; returns known key -> entity id.
  std::map<std::string, std::string> mapRegistry(const json& registry, std::string_view serial);
  // Stores or drops one entity's state (an object stores, anything else drops); true when it is ours.
  bool apply(std::string_view entity, const json& state);
  bool apply(std::string_view entity, json&& state);
  // One message of the running conversation: decoded and applied only when it is an event of one of
  // our entities. True when a state changed.
  bool onMessage(std::string_view raw);

  floatRes num(std::string_view key) const;  // °F becomes °C
  std::string numS(std::string_view key) const;
  std::string minutes(std::string_view key) const;  // d, h, s or minutes -> whole minutes
  std::string text(std::string_view key) const;     // empty for unknown and unavailable
  std::string statusLine() const;
};

// The value of the first "entity_id": "…" pair in raw JSON text (white space allowed around the colon),
// found by one linear scan; empty when there is none.
std::string_view firstEntityId(std::string_view raw);

}  // namespace tv
