#pragma once
// Work spread over a few threads for calls that mostly wait on the file system
// (look-ups, fsync), where overlapping waits cost about as much as one.
//
//   parallel::for_each_index(files.size(), 8, [&](std::size_t k) { errors[k] = sync(files[k]); });
//
// `each` is called from several threads at once: each call must touch its own index's data only.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace parallel {

// Calls `each(k)` once for every k below `count`, on at most `threads` threads (the
// calling one among them, so 1 runs them all here, in order); returns when all have returned.
template <class F>
void for_each_index(std::size_t count, std::size_t threads, F each) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) each(k);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(work);
  work();
}

}  // namespace parallel
