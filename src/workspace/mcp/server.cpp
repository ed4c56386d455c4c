/*
 * Describes the tool server once and runs it until its input ends, passing a tool call's name and
 * arguments to `call` and the answer back to the client.
 */
#include "workspace/mcp/server.hpp"

#include <cstdio>
#include <exception>

#include "dravenholt/version.hpp"
#include "workspace/mcp/call.hpp"
#include "workspace/mcp/tools.hpp"

namespace workspace::mcp {

const desktop_kit::mcp::Server& server() {
  // Built on the first call and shared by later ones. The catalogue goes in as a function, not a
  // finished list, and the closing false leaves `library` off, which the server test checks.
  static const desktop_kit::mcp::Server instance{
      "dravenholt", DRV_VERSION,
      "Dravenholt prepares an app for the App Store and Google Play: its identity, version and build numbers, store "
      "languages, screenshots and their captions, store text, and the iOS and Android builds. Projects are named by "
      "their folder's absolute path; list_projects gives the ones opened in Dravenholt. Show the user store text "
      "before saving it over theirs. Uploading to the stores is not available here: the user does that from the "
      "Submit step in the Dravenholt window. Before calling these tools, read the dravenholt skill if one is "
      "available: it has the confirmation rules, defaults and report layouts that these instructions leave out.",
      tools::tools, false};
  return instance;
}

int serve() {
  try {
    // The runtime is built inside the try, so a failure to build it becomes exit status 1 instead
    // of ending the process with an uncaught exception.
    rt::Runtime runtime;
    rt::block_on(runtime,
                 server().serve_async([](desktop_kit::mcp::Call c) -> rt::Task<desktop_kit::mcp::HandlerResult> {
                   co_return co_await call(std::move(c.name), std::move(c.arguments));
                 }));
  } catch (const std::exception& e) {
    // Standard output carries the protocol, so the message goes to standard error.
    std::fprintf(stderr, "dravenholt mcp: could not start: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace workspace::mcp
