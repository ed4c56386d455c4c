/*
 * Keeps one process-wide flag, preset by the platform it is built for, from which both the yes/no
 * answer and the word for the computer follow.
 */
#include "workspace/host.hpp"

#include <atomic>

namespace workspace::host {

namespace {

#ifdef __APPLE__
constexpr bool kBuiltForMac = true;
#else
constexpr bool kBuiltForMac = false;
#endif

std::atomic<bool>& answer() {
  static std::atomic<bool> on{kBuiltForMac};
  return on;
}

}  // namespace

bool apple_tools() { return answer().load(std::memory_order_relaxed); }

std::string_view computer() { return apple_tools() ? "Mac" : "computer"; }

bool internal::set_apple_tools(bool on) { return answer().exchange(on); }

}  // namespace workspace::host
