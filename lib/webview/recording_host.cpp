/*
 * Answers dialogs, scripts and clipboard writes before returning, from what the test set up, after
 * noting what was asked. Messages and asset requests run the other way: the test plays the page,
 * and the handlers registered earlier are called directly.
 */
#include "webview/recording_host.hpp"

namespace webview {

namespace {
// Moves out the oldest queued answer, or gives the fallback when none is left, so running out is
// not an error.
template <class T>
T take_front(std::deque<T>& queue, T otherwise) {
  if (queue.empty()) return otherwise;
  T out = std::move(queue.front());
  queue.pop_front();
  return out;
}
}  // namespace

void RecordingHost::send_message(const std::string& json) {
  if (message_handler_) message_handler_(json);
}

std::shared_ptr<std::optional<AssetResponse>> RecordingHost::request(const std::string& path) {
  // Shared with the responder below, so a handler may keep that and answer after this method has
  // returned.
  auto answer = std::make_shared<std::optional<AssetResponse>>();
  const auto end = path.find('/', 1);
  // For /localimg/%2Fa.png the second slash is at 9, so 8 characters from 1 give localimg. The
  // path must not be empty, as substr would throw.
  const std::string name = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  auto found = assets_.find(name);
  if (found == assets_.end()) {
    *answer = AssetResponse{};
    return answer;
  }
  const auto query = path.find_first_of("?#");
  // The URI keeps the query and fragment; the path loses them.
  found->second(AssetRequest{"app://app" + path, path.substr(0, query)},
                [answer](AssetResponse r) { *answer = std::move(r); });
  return answer;
}

void RecordingHost::run_script(std::string script, std::function<void(Result<std::string>)> done) {
  scripts.push_back(std::move(script));
  // Taken even without a callback, so later scripts still get the answers meant for them.
  auto answer = take_front(script_answers, Result<std::string>(fail("no answer")));
  if (done) done(answer);
}

void RecordingHost::on_message(std::function<void(std::string)> handler) { message_handler_ = std::move(handler); }

void RecordingHost::register_asset_handler(std::string name, AssetHandler handler) {
  assets_[std::move(name)] = std::move(handler);
}

void RecordingHost::unregister_asset_handler(const std::string& name) { assets_.erase(name); }

void RecordingHost::choose_folder(std::string t, std::function<void(std::optional<fs::path>)> done) {
  Dialog d;
  d.kind = "folder";
  d.title = std::move(t);
  // Recorded before the callback runs, so dialogs opened from inside it come after this one.
  dialogs.push_back(std::move(d));
  done(take_front(folder_answers, std::optional<fs::path>()));
}

void RecordingHost::open_files(std::string t, FileFilter filter, bool multiple,
                               std::function<void(std::vector<fs::path>)> done) {
  Dialog d;
  d.kind = "open";
  d.title = std::move(t);
  d.filter = std::move(filter);
  d.multiple = multiple;
  dialogs.push_back(std::move(d));
  done(take_front(open_answers, std::vector<fs::path>()));
}

void RecordingHost::save_file(std::string t, std::string suggested_name,
                              std::function<void(std::optional<fs::path>)> done) {
  Dialog d;
  d.kind = "save";
  d.title = std::move(t);
  d.suggested_name = std::move(suggested_name);
  dialogs.push_back(std::move(d));
  done(take_front(save_answers, std::optional<fs::path>()));
}

void RecordingHost::write_clipboard(std::string text, std::function<void(bool)> done) {
  if (clipboard_works) clipboard.push_back(std::move(text));
  if (done) done(clipboard_works);
}

}  // namespace webview
