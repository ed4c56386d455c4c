#include "google_play.hpp"

#include <algorithm>

namespace google_play {

namespace {
const PlayLocale* find(std::string_view code) {
  auto it = std::ranges::find(PLAY_LOCALES, code, &PlayLocale::store);
  return it == PLAY_LOCALES.end() ? nullptr : &*it;
}
}  // namespace

std::string play_locale(std::string_view store_code) {
  const PlayLocale* row = find(store_code);
  return std::string(row ? row->play : store_code);
}

bool is_store_language(std::string_view code) { return find(code) != nullptr; }

}  // namespace google_play
