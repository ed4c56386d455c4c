#include "desktop_kit/library/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/paths.hpp"
#include "text/text.hpp"

namespace desktop_kit::library {
namespace {

constexpr std::string_view kNoFolder = "no settings folder on this computer";
constexpr std::string_view kLibraryApp = "library";

std::uint64_t now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() > 0 ? static_cast<std::uint64_t>(seconds.count()) : 0;
}

Result<fs::path> folder_or_fail() {
  if (auto folder = dir()) return *folder;
  return fail(std::string(kNoFolder));
}

// The item stored under `id`: its file's read error, or why the file is not an item.
Result<Item> read_item(const fs::path& folder, std::string_view id) {
  auto path = folder / file_name(id);
  auto content = files::read_regular(path, kMaxItemBytes);
  if (!content) return fail(fmt::format("can't read item {}: {}", id, content.error()));
  auto item = read_text(*content);
  if (!item) return fail(fmt::format("{} isn't a media item: {}", path.string(), item.error()));
  return item;
}

// Appends what `from` has and `to` lacks: tags by text, links by target.
void take_tags_and_links(Item& to, const Item& from) {
  for (const auto& tag : from.tags)
    if (std::ranges::find(to.tags, tag) == to.tags.end()) to.tags.push_back(tag);
  const auto own_links = to.links;
  for (const auto& link : from.links)
    if (std::ranges::none_of(own_links, [&](const Link& l) { return l.target == link.target; }))
      to.links.push_back(link);
}

// `upsert_in`'s merge of what the app reports (`item`) with what is stored.
void merge_stored(Item& item, const Item& stored) {
  take_tags_and_links(item, stored);
  if (item.notes.empty()) item.notes = stored.notes;
  if (!item.url) item.url = stored.url;
  // A status set by hand stays until the app reports one beyond it; a media
  // item never moves back. A post's status is always its app's.
  bool keep_stored = item.kind.is_media() && (stored.auto_status == item.status || stored.status >= item.status);
  if (keep_stored) {
    item.status = stored.status;
    item.manual = stored.manual;
    item.date = stored.date;
  }
}

// `upsert_in` up to its write: the item merged with the stored one, and whether
// it differs from what is stored (then it is stamped now).
std::pair<Item, bool> merged(const fs::path& folder, Item item) {
  item.auto_status = item.status;
  if (auto stored = read_item(folder, item.id)) {
    merge_stored(item, *stored);
    item.updated = stored->updated;
    if (item == *stored) return {std::move(item), false};
  }
  item.updated = now();
  return {std::move(item), true};
}

Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("can't create {}: {}", folder.string(), ec.message()));
  return {};
}

// Stores the items in order, each file replaced in one rename, the whole batch
// at about the cost of one write. Stops at the first failure; the items before
// it are stored.
Result<void> write_items(const fs::path& folder, std::span<const Item> items) {
  if (auto made = make_folder(folder); !made) return made;
  std::vector<std::string> texts;
  std::optional<std::string> unwritable;
  for (const auto& item : items) {
    auto text = write_text(item);
    if (!text) {
      unwritable = fmt::format("can't write item {}: {}", item.id, text.error());
      break;
    }
    texts.push_back(std::move(*text));
  }
  std::vector<files::Whole> wholes;
  // An item's name is a link only when someone put one there: the new item takes
  // its place, and whatever it led to stays as it was.
  for (std::size_t k = 0; k < texts.size(); ++k)
    wholes.push_back({folder / file_name(items[k].id), texts[k], std::nullopt, files::Links::replace});
  if (auto written = files::write_atomic_all(wholes); !written)
    return fail(fmt::format("can't write {}: {}", wholes[written.error().index].path.string(), written.error().reason));
  if (unwritable) return fail(*unwritable);
  return {};
}

// The library folder's lock, held by every change of an item file from before the item
// is read until its file is renamed into place: two apps changing one item at once
// then each keep the other's change. Every app sharing the folder takes it so. Makes
// the folder when missing.
Result<file_lock::Lock> lock_folder(const fs::path& folder) {
  if (auto made = make_folder(folder); !made) return fail(made.error());
  auto lock = file_lock::take(folder, file_lock::kSaveWait);
  if (!lock) return fail(fmt::format("can't change the library: {}", lock.error()));
  return lock;
}

// Reads the item, lets `change` edit it, stamps and stores it.
template <class F>
Result<void> change(std::string_view id, F change) {
  auto folder = folder_or_fail();
  if (!folder) return fail(folder.error());
  auto lock = lock_folder(*folder);
  if (!lock) return fail(lock.error());
  auto item = read_item(*folder, id);
  if (!item) return fail(item.error());
  change(*item);
  item->updated = now();
  return write_items(*folder, {&*item, 1});
}

// `upsert_in` with the folder's lock held.
Result<Item> upsert_held(const fs::path& folder, Item item) {
  auto [stored, changed] = merged(folder, std::move(item));
  if (changed)
    if (auto written = write_items(folder, {&stored, 1}); !written) return fail(written.error());
  return stored;
}

// The title in lower case with every character that is not a letter or digit
// (of any script) made a "-"; nothing collapsed or trimmed.
std::string slug(std::string_view title) {
  std::string out;
  for (char32_t c : text::decode(text::to_lower(title))) text::append(out, text::is_alphanumeric(c) ? c : U'-');
  return out;
}

// A path's last name (trailing separators and "." parts passed over), if it has one.
std::optional<std::string> last_name(const fs::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path)
    if (!part.empty() && part != ".") last = part.native();
  if (!last || *last == ".." || last->find_first_not_of('/') == std::string::npos) return std::nullopt;
  return last;
}

// The media files the library takes, by extension in lower case.
constexpr std::pair<std::string_view, Kind> kExtensions[] = {
    {"mp4", Kind::video},  {"mov", Kind::video},  {"m4v", Kind::video},  {"mkv", Kind::video}, {"webm", Kind::video},
    {"gif", Kind::video},  {"mp3", Kind::audio},  {"wav", Kind::audio},  {"m4a", Kind::audio}, {"aac", Kind::audio},
    {"ogg", Kind::audio},  {"flac", Kind::audio}, {"opus", Kind::audio}, {"png", Kind::image}, {"jpg", Kind::image},
    {"jpeg", Kind::image}, {"webp", Kind::image}, {"heic", Kind::image},
};

// The words of `s`, split at Unicode white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (char32_t c : text::decode(s)) {
    if (!text::is_space(c)) {
      text::append(word, c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The file name without its last extension, invalid UTF-8 replaced; "" without a name.
std::string stem(const fs::path& path) {
  auto name = last_name(path);
  if (!name) return "";
  auto dot = name->rfind('.');
  if (dot != std::string::npos && dot > 0) name->resize(dot);
  return text::lossy(*name);
}

// Claims a new item's file by creating it, empty, exclusively: false when it is there
// already, whoever made it (an app in another process may plan at the same moment).
Result<bool> claim(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  return fail(fmt::format("can't write {}: {}", file.string(), std::generic_category().message(errno)));
}

Item added_item(const fs::path& path, Kind kind) {
  Role role = kind == Kind::video ? Role::video : kind == Kind::audio ? Role::audio : Role::image;
  Item item;
  item.id = "library:" + path.native();
  item.app = kLibraryApp;
  item.kind = kind;
  item.title = stem(path);
  item.status = Status::ready;
  item.files = {File{path, role}};
  item.date = today();
  item.updated = now();
  return item;
}

// The files the items hold, for telling whether a new path is one of them as
// `same_file` would, without comparing it with each: by the path as written
// (component by component), and by the file it names on disk. Each held path
// is looked up on disk once, and a new path once; only paths that name the
// same file (device and inode) are resolved to compare them as `same_file` does.
class HeldFiles {
 public:
  explicit HeldFiles(const std::vector<Item>& items) {
    std::vector<const fs::path*> held;
    for (const auto& item : items)
      for (const auto& f : item.files) {
        written_.insert(paths::same_path_key(f.path));
        held.push_back(&f.path);
      }
    // Looked up on several threads: a large library holds tens of thousands of
    // files, and each look-up mostly waits on the file system.
    std::vector<std::optional<FileId>> ids(held.size());
    parallel::for_each_index(held.size(), 1 + std::min(kLookupThreads, held.size() / kLookupsPerThread),
                             [&](std::size_t k) { ids[k] = file_id(*held[k]); });
    for (std::size_t k = 0; k < held.size(); ++k)
      if (ids[k]) on_disk_.emplace(*ids[k], held[k]);
  }

  bool holds(const fs::path& path) const {
    if (written_.contains(paths::same_path_key(path))) return true;
    auto id = file_id(path);
    if (!id) return false;
    auto [from, to] = on_disk_.equal_range(*id);
    return std::any_of(from, to, [&](const auto& held) { return same_file(*held.second, path); });
  }

 private:
  using FileId = std::pair<dev_t, ino_t>;
  static constexpr std::size_t kLookupThreads = 8, kLookupsPerThread = 1000;
  static std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
  }

  std::unordered_set<std::string> written_;
  std::multimap<FileId, const fs::path*> on_disk_;
};

}  // namespace

std::optional<fs::path> dir() {
  if (const char* set = std::getenv("QUELLORY_LIBRARY")) return fs::path(set);
  if (auto config = paths::config_dir()) return *config / "quellory" / "library";
  return std::nullopt;
}

std::string today() {
  ::tzset();  // localtime_r need not notice a changed TZ by itself
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

void scan_in(const fs::path& folder, const std::function<void(Item&&, std::size_t)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  std::size_t place = 0;
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".json") continue;
    auto content = files::read_regular(path, kMaxItemBytes);
    if (!content) continue;
    if (auto item = read_text(*content)) visit(std::move(*item), place++);
  }
}

bool newer(const Item& a, const Item& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.updated > b.updated;
}

std::vector<Item> load_in(const fs::path& folder) {
  std::vector<Item> items;
  scan_in(folder, [&](Item&& item, std::size_t) { items.push_back(std::move(item)); });
  std::ranges::stable_sort(items, newer);
  return items;
}

std::vector<Item> load_all() {
  if (auto folder = dir()) return load_in(*folder);
  return {};
}

std::optional<Item> get(std::string_view id) {
  auto folder = dir();
  if (!folder) return std::nullopt;
  auto item = read_item(*folder, id);
  if (!item) return std::nullopt;
  return std::move(*item);
}

Result<void> write(const fs::path& folder, const Item& item) {
  auto lock = lock_folder(folder);
  if (!lock) return fail(lock.error());
  return write_items(folder, {&item, 1});
}

Result<Item> upsert_in(const fs::path& folder, Item item) {
  auto lock = lock_folder(folder);
  if (!lock) return fail(lock.error());
  return upsert_held(folder, std::move(item));
}

Result<void> set_status(std::string_view id, Status status) {
  return change(id, [&](Item& item) {
    item.status = status;
    item.manual = true;
    item.date = today();
  });
}

Result<void> set_tags(std::string_view id, const std::vector<std::string>& tags) {
  return change(id, [&](Item& item) {
    item.tags.clear();
    for (const auto& tag : tags)
      if (auto t = text::trim(tag); !t.empty()) item.tags.emplace_back(t);
  });
}

Result<void> set_notes(std::string_view id, std::string_view notes) {
  return change(id, [&](Item& item) { item.notes = text::trim(notes); });
}

Result<Item> plan(Kind kind, std::string_view title, std::string_view date, std::string_view notes,
                  std::vector<std::string> tags) {
  auto folder = folder_or_fail();
  if (!folder) return fail(folder.error());
  return plan_in(*folder, kind, title, date, notes, std::move(tags));
}

Result<Item> plan_in(const fs::path& folder, Kind kind, std::string_view title, std::string_view date,
                     std::string_view notes, std::vector<std::string> tags) {
  // Two ideas with one title planned within a second would otherwise share an id
  // and merge into one: the id whose file this call creates is its own, and a
  // taken one moves it on to the next second.
  auto lock = lock_folder(folder);
  if (!lock) return fail(lock.error());
  const std::string name = slug(title);
  std::string id;
  for (auto second = now();; ++second) {
    id = fmt::format("plan:{}-{}", second, name);
    auto claimed = claim(folder / file_name(id));
    if (!claimed) return fail(claimed.error());
    if (*claimed) break;
  }

  Item item;
  item.id = std::move(id);
  item.app = kLibraryApp;
  item.kind = kind;
  item.title = text::trim(title);
  item.status = Status::planned;
  item.tags = std::move(tags);
  item.date = text::trim(date);
  item.notes = text::trim(notes);
  item.updated = now();
  const fs::path claimed = folder / file_name(item.id);
  auto stored = upsert_held(folder, std::move(item));
  if (!stored) ::unlink(claimed.c_str());
  return stored;
}

Result<Item> fulfil(std::string_view plan_id, std::string_view target_id) {
  auto folder = folder_or_fail();
  if (!folder) return fail(folder.error());
  return fulfil_in(*folder, plan_id, target_id);
}

Result<Item> fulfil_in(const fs::path& folder, std::string_view plan_id, std::string_view target_id) {
  // Merging an idea into itself and then deleting the idea would lose the item.
  if (plan_id == target_id) return fail(fmt::format("{} can't be handed to itself", plan_id));
  auto lock = lock_folder(folder);
  if (!lock) return fail(lock.error());
  auto plan = read_item(folder, plan_id);
  if (!plan) return fail(plan.error());
  if (plan->status != Status::planned) return fail(fmt::format("{} isn't a planned idea", plan_id));
  auto target = read_item(folder, target_id);
  if (!target) return fail(target.error());

  if (target->notes.empty())
    target->notes = plan->notes;
  else if (!plan->notes.empty())
    target->notes = fmt::format("{}\n\n{}", plan->notes, target->notes);
  take_tags_and_links(*target, *plan);
  target->updated = now();
  if (auto written = write_items(folder, {&*target, 1}); !written) return fail(written.error());

  // An idea another app removed meanwhile is gone all the same.
  std::error_code ec;
  auto plan_file = folder / file_name(plan_id);
  if (fs::remove(plan_file, ec); ec) return fail(fmt::format("can't remove {}: {}", plan_file.string(), ec.message()));
  return target;
}

Result<std::vector<Item>> add_files(const std::vector<fs::path>& paths) {
  auto folder = folder_or_fail();
  if (!folder) return fail(folder.error());
  auto lock = lock_folder(*folder);
  if (!lock) return fail(lock.error());
  const auto known = load_in(*folder);
  const HeldFiles held(known);
  std::vector<Item> added, changed;
  std::unordered_map<std::string, std::size_t> listed;  // id to its place in `added`
  for (const auto& path : paths) {
    auto kind = Kind::of(path);
    if (!kind || held.holds(path)) continue;
    auto item = added_item(path, *kind);
    if (auto again = listed.find(item.id); again != listed.end()) {  // a path listed twice is stored once
      added.push_back(added[again->second]);
      continue;
    }
    auto [stored, differs] = merged(*folder, std::move(item));
    if (differs) changed.push_back(stored);
    listed.emplace(stored.id, added.size());
    added.push_back(std::move(stored));
  }
  if (auto written = write_items(*folder, changed); !written) return fail(written.error());
  return added;
}

std::optional<Kind> Kind::of(const fs::path& path) {
  auto name = last_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // "video" and ".video" have no extension; a leading dot only marks a hidden file.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view extension = std::string_view(*name).substr(dot + 1);
  if (!text::valid_utf8(extension)) return std::nullopt;
  const std::string lower = text::to_lower(extension);
  for (auto [known, kind] : kExtensions)
    if (known == lower) return kind;
  return std::nullopt;
}

bool Item::matches(std::string_view query) const {
  auto needles = words(text::to_lower(query));
  if (needles.empty()) return true;

  std::vector<std::string> names;
  for (const auto& f : files)
    if (auto name = last_name(f.path)) names.push_back(text::lossy(*name));
  const std::string hay = text::to_lower(fmt::format("{} {} {} {} {} {}", title, fmt::join(tags, " "), kind.label(),
                                                     status.label(), network.value_or(""), fmt::join(names, " ")));
  for (const auto& word : needles)
    if (hay.find(word) == std::string::npos) return false;
  return true;
}

std::vector<File> Item::missing() const {
  std::vector<File> out;
  for (const auto& f : files) {
    struct stat st;
    if (::stat(f.path.c_str(), &st) != 0) out.push_back(f);
  }
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (paths::same_path(a, b)) return true;
  std::error_code ea, eb;
  auto ca = fs::canonical(a, ea);
  auto cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace desktop_kit::library
