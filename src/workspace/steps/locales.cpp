/*
 * Finds a code's display name by scanning the small table from the start.
 */
#include "workspace/steps/locales.hpp"

#include <algorithm>

namespace workspace::steps {

std::string locale_name(std::string_view code) {
  const auto* row = std::ranges::find(LOCALES, code, &Locale::code);
  return std::string(row == LOCALES.end() ? code : row->name);
}

}  // namespace workspace::steps
