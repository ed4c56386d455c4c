// A tool server of the kit with the media library switched on and one tool of
// its own, "echo", so the official client can be pointed at the library tools
// as any of the maker's apps would serve them. Built with the tests only.
#include <cstdio>
#include <exception>
#include <string>

#include "desktop_kit/mcp.hpp"

namespace {

using desktop_kit::mcp::Json;

Json own_tools() {
  return Json::array({{{"name", "echo"},
                       {"description", "Gives its arguments back."},
                       {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}}}});
}

rt::Task<desktop_kit::mcp::HandlerResult> handle(desktop_kit::mcp::Call call) {
  if (call.name == "echo") co_return Json{{"echo", call.arguments}};
  co_return fail("no tool " + call.name);
}

}  // namespace

int main() {
  const desktop_kit::mcp::Server server{"kit-library", "1.0.0", "A test server of the kit.", own_tools, true};
  try {
    rt::Runtime runtime;
    rt::block_on(runtime, server.serve_async(handle));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kit_library_server: could not start: %s\n", e.what());
    return 1;
  }
  return 0;
}
