#pragma once
// One media item of the library the maker's apps share, and the exact JSON form
// of its file. Every app reads files the others wrote, so the writer's key
// order, the keys it leaves out and the reader's strictness are a contract:
// a missing required key, a repeated key, an unknown enumeration value or a
// wrong type makes a file unreadable; unknown keys are read past and dropped.
//
//   Item item{.id = "plan:1-x", .app = "library", .kind = Kind::video, .title = "X",
//             .status = Status::planned, .date = "2026-11-04"};
//   auto text = write_text(item);                 // Result<std::string>
//   auto back = read_text(*text);                 // Result<Item>, equal to item
//   fs::path name = file_name(item.id);           // "<fnv-1a 64 in hex>.json"
//
// Plain values; everything here is safe on any thread.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace desktop_kit::library {

// How far an item has got; later values are further along.
class Status {
 public:
  enum Value : std::uint8_t { planned, recording, polishing, ready, queued, posted, published };
  constexpr Status() = default;
  constexpr Status(Value v) : value_(v) {}

  // The status whose key is exactly `key` (case matters).
  static std::optional<Status> from_key(std::string_view key);
  std::string_view key() const;    // "planned"
  std::string_view label() const;  // "Planned"
  constexpr Value value() const { return value_; }
  constexpr auto operator<=>(const Status&) const = default;

 private:
  Value value_ = planned;
};

// What an item is. Media kinds take a status the user set by hand; post kinds
// always follow their app.
class Kind {
 public:
  enum Value : std::uint8_t { video, audio, image, blog, social };
  constexpr Kind() = default;
  constexpr Kind(Value v) : value_(v) {}

  // The kind whose key is exactly `key`.
  static std::optional<Kind> from_key(std::string_view key);
  // The media kind of a file by its extension (any case); none for other files.
  static std::optional<Kind> of(const std::filesystem::path& path);
  std::string_view key() const;    // "blog"
  std::string_view label() const;  // "Blog post"
  constexpr bool is_media() const { return value_ <= image; }
  constexpr Value value() const { return value_; }
  constexpr bool operator==(const Kind&) const = default;

 private:
  Value value_ = video;
};

// What a file is for its item; only ever compared.
enum class Role : std::uint8_t { source, video, clip, audio, thumbnail, image, captions, text, other };
std::string_view role_key(Role role);

struct File {
  std::filesystem::path path;  // where the file is; the library never copies or moves it
  Role role = Role::other;
  // Equal roles and paths equal component by component ("/a//b" is "/a/b").
  bool operator==(const File& other) const;
};

// A draft in another app that the item went into; links are told apart by `target`.
struct Link {
  std::string app;
  std::string label;
  std::string target;
  bool operator==(const Link&) const = default;
};

struct Item {
  std::string id;   // names the item's file
  std::string app;  // the owning app's id; "library" for ideas and files added by hand
  Kind kind = Kind::video;
  std::string title;
  Status status = Status::planned;
  bool manual = false;                // the status was set by hand
  std::optional<Status> auto_status;  // key "auto": what the owning app last reported
  std::optional<std::string> network;
  std::vector<File> files;
  std::vector<std::string> tags;
  std::vector<Link> links;
  std::string date;  // "2026-11-04", or for a planned idea also "2026-11-04T09:00"
  std::string open;  // the owning app's own; carried unchanged
  std::string notes;
  std::optional<std::string> url;
  std::uint64_t updated = 0;  // seconds since 1970 of the file's last write

  bool operator==(const Item&) const = default;

  // True when every white-space separated word of `query` (any case) is in the
  // item's title, tags, kind and status labels, network or file names.
  bool matches(std::string_view query) const;
  // The item's files that cannot be found on disk (links followed), in file order.
  std::vector<File> missing() const;
};

// The most bytes an item's file may take. Far beyond any item (an item is a few
// hundred bytes, its notes a script at most); other apps write the library, so
// nothing in it is read past this, and nothing larger is written: an item that
// is written must be one that every app reads back.
inline constexpr std::size_t kMaxItemBytes = std::size_t{4} << 20;

// "<16 lower-case hex digits of the FNV-1a 64 hash of the id>.json".
std::filesystem::path file_name(std::string_view id);

// The file's text: two-space indented, no newline at the end. Fails for a path
// that is not valid UTF-8, and for an item whose text would pass `kMaxItemBytes`.
Result<std::string> write_text(const Item& item);
// One item from a file's whole content, or why it is unreadable.
Result<Item> read_text(std::string_view text);

}  // namespace desktop_kit::library
