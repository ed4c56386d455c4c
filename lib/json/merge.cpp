/*
 * Starts from a copy of `theirs` and replays onto it the keys that `mine` changed against `base`,
 * calling itself where `theirs` still has the key.
 */
#include "json/merge.hpp"

namespace json {

Value merge(const Value& base, const Value& mine, const Value& theirs) {
  if (mine == base) return theirs;
  if (!mine.is_object() || !theirs.is_object()) return mine;
  static const Value kNone = Value::object();
  const Value& was = base.is_object() ? base : kNone;
  Value out = theirs;
  for (const auto& [key, value] : mine.items()) {
    const auto before = was.find(key);
    // A key left alone here is skipped, so its removal by the other writer stands.
    if (before != was.end() && *before == value) continue;
    const auto now = out.find(key);
    if (now == out.end())
      out[key] = value;
    else
      *now = merge(before != was.end() ? *before : kNone, value, *now);
  }
  for (const auto& [key, _] : was.items())
    if (!mine.contains(key)) out.erase(key);
  return out;
}

}  // namespace json
