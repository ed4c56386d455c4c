// The program's side of imaging/text.hpp: each call goes into the text module,
// loaded on first use (see imaging/text/module.hpp).
#include "imaging/text.hpp"

#include "base/plugin.hpp"
#include "imaging/text/module.hpp"

namespace imaging::text {
namespace {

Result<const internal::Table*> table() {
  static const auto loaded = plugin::function<const internal::Table*>(internal::kModule, internal::kTable);
  return loaded;
}

}  // namespace

Result<Typesetter> Typesetter::open(std::string_view built_in) {
  auto module = table();
  if (!module) return fail(module.error());
  auto faces = (*module)->open(built_in);
  if (!faces) return fail(faces.error());
  return Typesetter(*faces);
}

Result<Set> Typesetter::draw(Raster& canvas, const Caption& caption, Rgba colour) const {
  // A Typesetter exists only once the module has loaded.
  return (*table())->draw(faces_, canvas, caption, colour);
}

}  // namespace imaging::text
