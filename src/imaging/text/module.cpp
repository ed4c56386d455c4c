// The text module's one export: the table of its functions. Every call holds
// one lock: the faces, FreeType's scaling and the fallback caches are shared by
// all callers, and a caption takes a few milliseconds at most.
#include "imaging/text/module.hpp"

#include <map>
#include <mutex>

#include "imaging/text/faces.hpp"
#include "imaging/text/fit.hpp"

namespace imaging::text::internal {
namespace {

std::mutex lock;

Result<Typesetter::Faces*> open(std::string_view built_in) {
  Typesetter::Faces::start_fontconfig();
  const std::lock_guard held(lock);
  // One set of faces per built-in font, kept for the process's life: never
  // destroyed, since a caption may still be drawn on another thread as the
  // process ends (the map stays reachable, so it is no leak).
  static auto* const opened = new std::map<const char*, Typesetter::Faces*>;
  if (auto it = opened->find(built_in.data()); it != opened->end()) return it->second;
  auto faces = Typesetter::Faces::open(built_in);
  if (!faces) return fail(faces.error());
  return (*opened)[built_in.data()] = *faces;
}

Result<Set> draw(Typesetter::Faces* faces, Raster& canvas, const Caption& caption, Rgba colour) {
  const std::lock_guard held(lock);
  return set_caption(*faces, canvas, caption, colour);
}

}  // namespace
}  // namespace imaging::text::internal

extern "C" const imaging::text::internal::Table drv_imaging_text{
    &imaging::text::internal::open,
    &imaging::text::internal::draw,
};
