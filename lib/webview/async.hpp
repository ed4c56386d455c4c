#pragma once
// The host's dialogs and clipboard as tasks to await on the async runtime.
//
//   auto folder = co_await webview::choose_folder(host, "Open existing project folder");
//   if (folder) on_open(*folder);
//
// The awaiting task resumes on its own executor, whichever thread the host answered on
// (always later, never inside the host call, so a host that answers at once is fine).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "rt/rt.hpp"
#include "webview/host.hpp"

namespace webview {

namespace internal {
// Starts a host call and resumes the awaiting task with its answer. A plain function
// object rather than a lambda inside a coroutine: GCC 12 mis-destroys the latter.
template <class T, class Start>
struct Initiation {
  Start start;
  template <class Handler>
  void operator()(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    start([shared](T value) {
      auto ex = boost::asio::get_associated_executor(*shared);
      boost::asio::post(ex, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
    });
  }
};

// Awaits a host call that reports through one callback taking a `T`.
template <class T, class Start>
rt::Task<T> await_callback(Start start) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      Initiation<T, Start>{std::move(start)}, boost::asio::use_awaitable);
}
}  // namespace internal

inline rt::Task<std::optional<fs::path>> choose_folder(Host& host, std::string title) {
  return internal::await_callback<std::optional<fs::path>>(
      [&host, title = std::move(title)](auto done) { host.choose_folder(title, std::move(done)); });
}

inline rt::Task<std::vector<fs::path>> open_files(Host& host, std::string title, FileFilter filter, bool multiple) {
  return internal::await_callback<std::vector<fs::path>>(
      [&host, title = std::move(title), filter = std::move(filter), multiple](auto done) {
        host.open_files(title, filter, multiple, std::move(done));
      });
}

inline rt::Task<std::optional<fs::path>> save_file(Host& host, std::string title, std::string suggested_name) {
  return internal::await_callback<std::optional<fs::path>>(
      [&host, title = std::move(title), suggested_name = std::move(suggested_name)](auto done) {
        host.save_file(title, suggested_name, std::move(done));
      });
}

inline rt::Task<bool> write_clipboard(Host& host, std::string text) {
  return internal::await_callback<bool>(
      [&host, text = std::move(text)](auto done) { host.write_clipboard(text, std::move(done)); });
}

}  // namespace webview
