#pragma once
// The seam between the program and the text module. HarfBuzz, fontconfig and
// FreeType (with what they bring: GLib, graphite2, expat, libpng) are built
// into a module of their own, loaded the first time a caption is drawn, so the
// tool server maps none of them until a screenshot job runs. The module
// exports one table of functions; imaging/text.cpp gives the program
// imaging/text.hpp by calling through it.
#include <string_view>

#include "imaging/text.hpp"

namespace imaging::text::internal {

struct Table {
  Result<Typesetter::Faces*> (*open)(std::string_view built_in);
  Result<Set> (*draw)(Typesetter::Faces* faces, Raster& canvas, const Caption& caption, Rgba colour);
};

inline constexpr const char* kModule = "dravenholt-text.so";
inline constexpr const char* kTable = "drv_imaging_text";

}  // namespace imaging::text::internal
