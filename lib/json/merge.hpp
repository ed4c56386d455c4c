#pragma once
// Three-way merge of JSON documents, for a writer that changed its copy of a file that
// another writer may have changed meanwhile: only what this writer changed goes onto
// the file as it is now.
//
//   json::Value on_disk = *json::parse(file_text_now);
//   json::Value merged = json::merge(as_read, as_changed, on_disk);
//
// Pure functions; any thread.
#include "json/json.hpp"

namespace json {

// `theirs` with the changes that turn `base` into `mine`. Objects merge key by key, and
// nested objects likewise: a key that `mine` added, changed or removed takes `mine`'s
// side (a changed object is merged in turn), and every other key stays as `theirs` has
// it, there or not. Any other value that `mine` changed replaces `theirs`'s whole (an
// array is one value). So of two changes to one value the later write wins, and a
// change to another value is never undone.
Value merge(const Value& base, const Value& mine, const Value& theirs);

}  // namespace json
