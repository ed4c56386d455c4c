/*
 * Converts library items to and from their JSON text and derives the file name from an id. Both
 * directions share the key tables below, where a row's index is the enumeration's number: writing
 * indexes the table, reading searches it and casts the index back. The writer leaves out several
 * empty or unset values, and the reader fills in matching defaults, so an item survives the round
 * trip.
 */
#include "desktop_kit/library/item.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace desktop_kit::library {
namespace {

namespace fs = std::filesystem;

// Rows must stay in the order of `Status::Value`: index 3 is both `ready` and "ready". The first
// column is written to files, so changing a key makes existing files that use it unreadable; the
// second is only the label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStatuses{{
    {"planned", "Planned"},
    {"recording", "Recording"},
    {"polishing", "Polishing"},
    {"ready", "Ready"},
    {"queued", "Queued"},
    {"posted", "Posted"},
    {"published", "Published"},
}};

// Follows the order of `Kind::Value`, so `blog`, number 3, gives "blog" and "Blog post".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKinds{{
    {"video", "Video"},
    {"audio", "Audio"},
    {"image", "Image"},
    {"blog", "Blog post"},
    {"social", "Social post"},
}};

// Follows the order of `Role`, from `source` at 0 to `other` at 8; a new role needs its key at the
// same position.
constexpr std::array<std::string_view, 9> kRoles{"source", "video",    "clip", "audio", "thumbnail",
                                                 "image",  "captions", "text", "other"};

std::optional<std::size_t> status_index(std::string_view key) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i)
    if (kStatuses[i].first == key) return i;
  return std::nullopt;
}

std::optional<std::size_t> kind_index(std::string_view key) {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i].first == key) return i;
  return std::nullopt;
}

std::optional<Role> role_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kRoles.size(); ++i)
    if (kRoles[i] == key) return static_cast<Role>(i);
  return std::nullopt;
}

// Makes a field reader out of a `from_key` function. An unknown key fails with its text, as in: no
// role "cover". The returned lambda keeps `what` as a pointer, so it should be given a string
// literal.
template <class T>
auto enumeration(const char* what, std::optional<T> (*from_key)(std::string_view)) {
  return [what, from_key](const json::Value& v) -> Result<T> {
    auto key = json::as_text(v);
    if (!key) return fail(key.error());
    if (auto found = from_key(*key)) return *found;
    return fail(fmt::format("no {} \"{}\"", what, *key));
  };
}

// A number held as signed or floating point is refused rather than converted, so no negative value
// can wrap around to a huge one.
Result<std::uint64_t> as_u64(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return fail(json::internal::type_error("a whole number of 0 or more", v));
}

Result<File> as_file(const json::Value& v) {
  json::Fields f(v);
  // Braces evaluate from left to right, so `path` is read before `role`. The result counts only
  // after `ok` has been checked.
  File file{f.require("path", json::as_path), f.require("role", enumeration<Role>("role", role_from_key))};
  if (!f.ok()) return fail(f.error());
  return file;
}

Result<Link> as_link(const json::Value& v) {
  json::Fields f(v);
  Link link{f.require("app", json::as_text), f.require("label", json::as_text), f.require("target", json::as_text)};
  if (!f.ok()) return fail(f.error());
  return link;
}

}  // namespace

std::optional<Status> Status::from_key(std::string_view key) {
  // The cast is valid because the index was found in a table with one row for each status.
  if (auto i = status_index(key)) return Status(static_cast<Value>(*i));
  return std::nullopt;
}
std::string_view Status::key() const { return kStatuses[value_].first; }
std::string_view Status::label() const { return kStatuses[value_].second; }

std::optional<Kind> Kind::from_key(std::string_view key) {
  if (auto i = kind_index(key)) return Kind(static_cast<Value>(*i));
  return std::nullopt;
}
std::string_view Kind::key() const { return kKinds[value_].first; }
std::string_view Kind::label() const { return kKinds[value_].second; }

std::string_view role_key(Role role) { return kRoles[static_cast<std::size_t>(role)]; }

bool File::operator==(const File& other) const { return role == other.role && paths::same_path(path, other.path); }

// The order of the two steps, xor and then multiply, is what makes this FNV-1a; the product wraps
// modulo 2^64. Apps find an item's file by this name, so another result would lose existing files.
// An empty id leaves the starting value as it is and gives "cbf29ce484222325.json".
fs::path file_name(std::string_view id) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes are taken as unsigned: a signed char above 127 would extend its sign into the upper bits
  // and change the hash of ids that are not plain ASCII.
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Zero padding keeps the name at 16 digits even when the hash is small.
  return fmt::format("{:016x}.json", hash);
}

Result<std::string> write_text(const Item& item) {
  json::Writer w;
  w.begin_object();
  w.key("id"), w.text(item.id);
  w.key("app"), w.text(item.app);
  w.key("kind"), w.text(item.kind.key());
  w.key("title"), w.text(item.title);
  w.key("status"), w.text(item.status.key());
  // Written only when true, as the reader takes a missing "manual" for false.
  if (item.manual) w.key("manual"), w.boolean(true);
  if (item.auto_status) w.key("auto"), w.text(item.auto_status->key());
  if (item.network) w.key("network"), w.text(*item.network);
  // Unlike tags and links, the files array is written even when empty.
  w.key("files"), w.begin_array();
  for (const auto& f : item.files) {
    w.begin_object();
    w.key("path"), w.text(f.path.native());
    w.key("role"), w.text(role_key(f.role));
    w.end_object();
  }
  w.end_array();
  if (!item.tags.empty()) {
    w.key("tags"), w.begin_array();
    for (const auto& t : item.tags) w.text(t);
    w.end_array();
  }
  if (!item.links.empty()) {
    w.key("links"), w.begin_array();
    for (const auto& l : item.links) {
      w.begin_object();
      w.key("app"), w.text(l.app);
      w.key("label"), w.text(l.label);
      w.key("target"), w.text(l.target);
      w.end_object();
    }
    w.end_array();
  }
  w.key("date"), w.text(item.date);
  if (!item.open.empty()) w.key("open"), w.text(item.open);
  if (!item.notes.empty()) w.key("notes"), w.text(item.notes);
  if (item.url) w.key("url"), w.text(*item.url);
  w.key("updated"), w.number(item.updated);
  w.end_object();
  auto text = std::move(w).finish();
  // The size is known only once the writer has finished, and a failed text is passed on as it is.
  // Exactly 4194304 bytes still fit; one more is refused.
  if (text && text->size() > kMaxItemBytes)
    return fail(fmt::format("it would take {} bytes, more than the {} an item may take", text->size(),
                            files::size_text(kMaxItemBytes)));
  return text;
}

Result<Item> read_text(std::string_view text) {
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  json::Fields f(*doc);
  // One reader serves both "status" and "auto", so the two accept the same keys.
  auto status = enumeration<Status>("status", Status::from_key);
  Item item{
      .id = f.require("id", json::as_text),
      .app = f.require("app", json::as_text),
      .kind = f.require("kind", enumeration<Kind>("kind", Kind::from_key)),
      .title = f.require("title", json::as_text),
      .status = f.require("status", status),
      .manual = f.get("manual", json::as_bool, false),
      .auto_status = f.get("auto", json::nullable(status), std::nullopt),
      .network = f.get("network", json::nullable(json::as_text), std::nullopt),
      .files = f.get("files", json::list_of(as_file), {}),
      .tags = f.get("tags", json::list_of(json::as_text), {}),
      .links = f.get("links", json::list_of(as_link), {}),
      .date = f.require("date", json::as_text),
      .open = f.get("open", json::as_text, std::string{}),
      .notes = f.get("notes", json::as_text, std::string{}),
      .url = f.get("url", json::nullable(json::as_text), std::nullopt),
      .updated = f.get("updated", as_u64, std::uint64_t{0}),
  };
  // Checked once after the last field, before the item is handed out, so a caller does not receive
  // a partly read one.
  if (!f.ok()) return fail(f.error());
  return item;
}

}  // namespace desktop_kit::library
