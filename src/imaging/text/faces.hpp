#pragma once
// The faces captions are drawn in: the built-in one, and whichever installed
// font fontconfig offers for a character it lacks. Each face is open once per
// process, for FreeType (outlines and bitmaps) and HarfBuzz (shaping) over the
// same bytes.
//
//   auto faces = Faces::open(roboto_bytes);
//   auto face = (*faces)->face_for(U'م', "ar-SA", false);   // Noto Sans Arabic Bold, where installed
//
// Part of the text module (imaging/text/module.hpp). Not thread-safe: the
// module's one lock is held around every use.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "imaging/text.hpp"

namespace imaging::text::internal {

struct Face {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;  // scaled in font units: positions come out in them
  hb_blob_t* bytes = nullptr;
  int upem = 0;  // font units per em
  // Pixels per font unit at size 1: every face is drawn at the pixels per em
  // the built-in face has at a size.
  double em = 0;
  // Colour bitmaps only (a colour emoji font): drawn by scaling the strike
  // `strike` (its index) of `strike_ppem` pixels per em.
  bool bitmaps = false;
  int strike = 0;
  int strike_ppem = 0;
  std::vector<hb_feature_t> features;  // shaping features switched on or off
  // The size FreeType's outlines are scaled to now (faces are used under the
  // module's lock only, so drawing may change it).
  mutable double requested = 0;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  bool has(char32_t c) const { return FT_Get_Char_Index(ft, c) != 0; }
};

}  // namespace imaging::text::internal

namespace imaging::text {

struct Typesetter::Faces {
  // The faces of the built-in font in `bytes` (which outlive them); fails with
  // FreeType's reason. One set per font for the process's life.
  static Result<Faces*> open(std::string_view bytes);

  // Starts reading fontconfig's configuration and caches (some 15 ms) on a
  // thread of its own, the first time only: a screen calls it before it
  // decodes its source, so a caption that needs a fallback font rarely waits.
  static void start_fontconfig();

  // The face to draw `c` in, in a caption of `language` (a store language
  // code): the built-in face when it has `c`, else the first installed font
  // fontconfig sorts for the language (the Noto faces first) that has it;
  // `emoji` asks for a colour emoji face first. None when no font has `c`.
  const internal::Face* face_for(char32_t c, std::string_view language, bool emoji);

  const internal::Face& built_in() const { return *built_in_; }
  // From the ascent line to the baseline at size 1.
  double ascent() const { return ascent_; }

  ~Faces();

 private:
  Faces() = default;
  const internal::Face* fallback(char32_t c, FcFontSet* fonts);
  FcFontSet* sorted(const std::string& fc_language);
  FcFontSet* emoji_fonts();
  Result<const internal::Face*> load(const std::string& file, int index);

  FT_Library library_ = nullptr;
  std::unique_ptr<internal::Face> built_in_;
  double ascent_ = 0;
  double ppem_ = 0;  // pixels per em at size 1
  std::map<std::pair<std::string, int>, std::unique_ptr<internal::Face>> loaded_;
  std::map<std::string, FcFontSet*> sorted_;  // by fontconfig language
  FcFontSet* emoji_ = nullptr;
  std::map<std::pair<std::string, char32_t>, const internal::Face*> chosen_;  // (language, emoji) and c
};

}  // namespace imaging::text
