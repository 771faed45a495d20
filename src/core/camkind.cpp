/*
 * Translates camera kinds to and from their event-line words; camKindOf searches camKindWord's
 * results, so the two directions cannot drift apart.
 */
#include "core/camkind.h"

namespace tv {

std::string_view camKindWord(camKind k) {
  switch (k) {
    case camKind::jpeg:
      return "jpeg";
    case camKind::video:
      return "rtsp";
    case camKind::automatic:
      break;
  }
  return "auto";
}

std::optional<camKind> camKindOf(std::string_view word) {
  for (camKind k : {camKind::automatic, camKind::jpeg, camKind::video})
    if (camKindWord(k) == word) return k;
  return std::nullopt;
}

}  // namespace tv
