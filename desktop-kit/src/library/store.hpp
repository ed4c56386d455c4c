#pragma once
// The media library folder that the maker's apps share: one item file per item,
// read and written directly by every app, with no index and no server.
// An app stores its own view of an item with `upsert_in`, which keeps what the
// user changed by hand; the rest plans ideas, hands an idea to what was made
// for it, adds files found on disk and changes status, tags and notes.
//
//   auto planned = library::plan(Kind::video, "Demo", "2026-11-04", "outline", {});
//   for (const auto& item : library::load_all()) ...
//
// Plain synchronous functions over the file system; nothing is kept between
// calls. Each file is replaced by one rename, so readers never see half an
// item. Every change holds the folder's lock (a `flock` on the folder itself,
// base/file_lock.hpp) from before it reads an item until the new file is in
// place, so when two apps or threads change one item at once each keeps the
// other's change (of one field, the later write wins); a lock not had within a
// few seconds fails the change.
//
// Other apps write the folder, so it is read with care: only regular files are
// read (a FIFO, a device or a symbolic link is passed over, never waited on or
// followed), each within a bound, and a write replaces whatever name it finds
// (a link included) rather than writing through it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop_kit/library/item.hpp"

namespace desktop_kit::library {

namespace fs = std::filesystem;

// $QUELLORY_LIBRARY when set (taken as it is, even empty), else
// "quellory/library" in the user's configuration folder; none without one.
std::optional<fs::path> dir();
// Today's local day, "2026-11-04".
std::string today();

// Every readable item of the folder, newest `date` first, then latest
// `updated`; ties keep the folder's listing order. A folder that cannot be
// listed gives an empty list; files that are not items are passed over.
std::vector<Item> load_in(const fs::path& folder);
// `load_in` of `dir()`; empty without a library folder.
std::vector<Item> load_all();
// Hands each readable item of the folder to `visit` in listing order, with its
// place in that order, holding only one item at a time.
void scan_in(const fs::path& folder, const std::function<void(Item&&, std::size_t)>& visit);
// True when `a` should come before `b` in the library's order (listing order
// breaks ties and is left to the caller).
bool newer(const Item& a, const Item& b);

// The item with that id, or none (no folder, no file, not an item).
std::optional<Item> get(std::string_view id);

// Stores the item as it is, replacing its file in one rename.
Result<void> write(const fs::path& folder, const Item& item);
// Stores an app's view of its item, merged with what is stored: stored tags,
// links, notes and URL are kept where the app has none, and a media item keeps
// a status set by hand until the app reports one beyond it. Nothing is written
// when the merge changes nothing. Gives the item as stored.
Result<Item> upsert_in(const fs::path& folder, Item item);

// Hand-made changes; each reads the item afresh and writes it back.
Result<void> set_status(std::string_view id, Status status);
Result<void> set_tags(std::string_view id, const std::vector<std::string>& tags);
Result<void> set_notes(std::string_view id, std::string_view notes);

// A planned idea, id "plan:<unix seconds>-<slug of the title>" (a later second
// when an idea of that title holds this one, even one another process is planning
// at the same moment: the id's file is created exclusively), owned by "library".
Result<Item> plan(Kind kind, std::string_view title, std::string_view date, std::string_view notes,
                  std::vector<std::string> tags);
Result<Item> plan_in(const fs::path& folder, Kind kind, std::string_view title, std::string_view date,
                     std::string_view notes, std::vector<std::string> tags);

// Moves a planned idea's notes, tags and links to the item made for it, then
// deletes the idea. Gives the target as stored.
Result<Item> fulfil(std::string_view plan_id, std::string_view target_id);
Result<Item> fulfil_in(const fs::path& folder, std::string_view plan_id, std::string_view target_id);

// Adds media files where they are, as ready items "library:<path>"; files of
// other kinds and files some item already holds are left out.
Result<std::vector<Item>> add_files(const std::vector<fs::path>& paths);

// True when both paths name the same file: equal as paths, or the same once
// links are resolved.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace desktop_kit::library
