#include "base/plugin.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plugin {
namespace {

namespace fs = std::filesystem;

// Where modules are looked for: the running executable's folder, then the build
// tree's (given at build time; absent in a build that sets none).
std::vector<fs::path> folders() {
  std::vector<fs::path> out;
  std::error_code ec;
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) out.push_back(exe.parent_path());
#ifdef DRV_PLUGIN_DIR
  out.emplace_back(DRV_PLUGIN_DIR);
#endif
  return out;
}

}  // namespace

Result<void*> find(std::string_view module, const char* symbol) {
  std::string reason = std::string(module) + " not found";
  for (const auto& folder : folders()) {
    const auto path = folder / module;
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    // RTLD_LOCAL: what the module brings in stays out of the program's own symbol lookups.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = ::dlerror();
      reason = error ? error : path.string() + " could not be loaded";
      continue;
    }
    ::dlerror();
    if (void* address = ::dlsym(handle, symbol)) return address;
    const char* error = ::dlerror();
    return fail(error ? error : std::string(symbol) + " not found in " + path.string());
  }
  return fail(reason);
}

}  // namespace plugin
