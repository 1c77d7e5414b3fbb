/*
 * Maps an alert level to its display word and symbol; kInfo, and any value outside the three
 * cases, falls through to "info" and "•".
 */
#include "memory/memory.h"

namespace korvo::memory {

const char* LevelWord(Level level) {
  switch (level) {
    case Level::kSerious:
      return "serious";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      break;
  }
  return "info";
}

const char* LevelSymbol(Level level) {
  switch (level) {
    case Level::kSerious:
      return "‼";
    case Level::kWarning:
      return "⚠";
    case Level::kInfo:
      break;
  }
  return "•";
}

}  // namespace korvo::memory
