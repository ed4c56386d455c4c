#include "imaging/text/faces.hpp"

#include <array>
#include <cctype>
#include <future>
#include <string>

namespace imaging::text::internal {

Face::~Face() {
  if (hb) hb_font_destroy(hb);
  if (ft) FT_Done_Face(ft);
  if (bytes) hb_blob_destroy(bytes);
}

namespace {

std::string ft_reason(FT_Error e) {
  const char* s = FT_Error_String(e);
  return s ? s : "FreeType error " + std::to_string(e);
}

// The faces scripts/setup installs for the scripts the built-in face lacks,
// asked for by name first: fontconfig alone would rank DejaVu's or a Kufi
// face's Arabic above them. Its own order follows for everything else.
constexpr std::array kPreferred{"Noto Sans",        "Noto Sans Arabic",  "Noto Sans Devanagari",
                                "Noto Sans CJK SC", "Noto Sans Symbols", "Noto Sans Symbols2",
                                "sans-serif"};
constexpr std::array kEmoji{"Noto Color Emoji", "emoji"};

// fontconfig's language tag for a store language code: "ar-SA" is "ar",
// "zh-Hans" is "zh-cn" (it picks the Simplified Chinese forms).
std::string fc_language(std::string_view code) {
  if (code.starts_with("zh-Hans")) return "zh-cn";
  std::string tag(code.substr(0, code.find('-')));
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tag;
}

FcFontSet* sort_fonts(FcPattern* pattern) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  return fonts;
}

// Font files FreeType and HarfBuzz both read: TrueType and OpenType.
bool readable_format(FcPattern* font) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const std::string_view f(reinterpret_cast<const char*>(format));
  return f == "TrueType" || f == "CFF";
}

// fontconfig ready for use, read once per process.
const std::shared_future<bool>& fontconfig() {
  static const std::shared_future<bool> ready = std::async(std::launch::async, [] { return FcInit() == FcTrue; });
  return ready;
}

}  // namespace

}  // namespace imaging::text::internal

namespace imaging::text {

using internal::Face;

Result<Typesetter::Faces*> Typesetter::Faces::open(std::string_view bytes) {
  std::unique_ptr<Faces> faces(new Faces);
  if (FT_Error e = FT_Init_FreeType(&faces->library_)) return fail(internal::ft_reason(e));
  auto face = std::make_unique<Face>();
  if (FT_Error e = FT_New_Memory_Face(faces->library_, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                      static_cast<FT_Long>(bytes.size()), 0, &face->ft))
    return fail(internal::ft_reason(e));
  const FT_Face ft = face->ft;
  if (!FT_IS_SCALABLE(ft) || ft->ascender - ft->descender <= 0 || ft->units_per_EM == 0)
    return fail("not a scalable outline font");
  face->bytes =
      hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(face->bytes, 0);
  face->hb = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  face->upem = ft->units_per_EM;
  hb_font_set_scale(face->hb, face->upem, face->upem);
  // Captions in the built-in face have always been set glyph by glyph on its
  // advances alone: Roboto's kerning pairs and ligatures are in OpenType
  // tables that drawing never used. They stay unused, so a Latin caption keeps
  // every glyph where it was.
  for (const char* feature : {"-kern", "-liga"}) {
    hb_feature_t f;
    if (hb_feature_from_string(feature, -1, &f)) face->features.push_back(f);
  }
  const double height = ft->ascender - ft->descender;
  face->em = 1 / height;
  faces->ascent_ = ft->ascender / height;
  faces->ppem_ = ft->units_per_EM / height;
  faces->built_in_ = std::move(face);
  return faces.release();
}

void Typesetter::Faces::start_fontconfig() { internal::fontconfig(); }

Typesetter::Faces::~Faces() {
  for (auto& [language, fonts] : sorted_) FcFontSetDestroy(fonts);
  if (emoji_) FcFontSetDestroy(emoji_);
  loaded_.clear();
  built_in_.reset();
  if (library_) FT_Done_FreeType(library_);
}

const Face* Typesetter::Faces::face_for(char32_t c, std::string_view language, bool emoji) {
  if (!emoji && built_in_->has(c)) return built_in_.get();
  std::string key = internal::fc_language(language);
  if (emoji) key += "+emoji";
  const auto [at, fresh] = chosen_.try_emplace({key, c}, nullptr);
  if (!fresh) return at->second;
  if (!internal::fontconfig().get()) return nullptr;
  const Face* face = emoji ? fallback(c, emoji_fonts()) : nullptr;
  if (!face && built_in_->has(c)) face = built_in_.get();
  if (!face) face = fallback(c, sorted(internal::fc_language(language)));
  at->second = face;
  return face;
}

const Face* Typesetter::Faces::fallback(char32_t c, FcFontSet* fonts) {
  if (!fonts) return nullptr;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* font = fonts->fonts[i];
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, c)) continue;
    FcChar8* file = nullptr;
    int index = 0;
    if (!internal::readable_format(font) || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // A font whose file cannot be read now is passed over for the next.
    auto face = load(reinterpret_cast<const char*>(file), index);
    if (face && (*face)->has(c)) return *face;
  }
  return nullptr;
}

FcFontSet* Typesetter::Faces::sorted(const std::string& fc_language) {
  const auto [at, fresh] = sorted_.try_emplace(fc_language, nullptr);
  if (!fresh) return at->second;
  FcPattern* pattern = FcPatternCreate();
  for (const char* family : internal::kPreferred)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(fc_language.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  return at->second = internal::sort_fonts(pattern);
}

FcFontSet* Typesetter::Faces::emoji_fonts() {
  if (emoji_) return emoji_;
  FcPattern* pattern = FcPatternCreate();
  for (const char* family : internal::kEmoji)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddBool(pattern, FC_COLOR, FcTrue);
  return emoji_ = internal::sort_fonts(pattern);
}

Result<const Face*> Typesetter::Faces::load(const std::string& file, int index) {
  auto& slot = loaded_[{file, index}];
  if (slot) return slot.get();
  auto face = std::make_unique<Face>();
  // One mapping of the file serves both libraries.
  face->bytes = hb_blob_create_from_file_or_fail(file.c_str());
  if (!face->bytes) return fail(file + " could not be read");
  unsigned length = 0;
  const char* data = hb_blob_get_data(face->bytes, &length);
  if (FT_Error e = FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(data), length, index, &face->ft))
    return fail(internal::ft_reason(e));
  const FT_Face ft = face->ft;
  hb_face_t* hb_face = hb_face_create(face->bytes, static_cast<unsigned>(index));
  // HarfBuzz's em, which FreeType leaves at 0 in a font of bitmaps alone.
  face->upem = static_cast<int>(hb_face_get_upem(hb_face));
  face->hb = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  hb_font_set_scale(face->hb, face->upem, face->upem);
  face->em = ppem_ / face->upem;
  if (!FT_IS_SCALABLE(ft)) {
    if (!FT_HAS_COLOR(ft) || ft->num_fixed_sizes == 0) return fail(file + " has neither outlines nor colour bitmaps");
    face->bitmaps = true;
    // The largest strike: drawing scales it down, which keeps its detail.
    for (int i = 0; i < ft->num_fixed_sizes; ++i)
      if (ft->available_sizes[i].y_ppem > ft->available_sizes[face->strike].y_ppem) face->strike = i;
    face->strike_ppem = static_cast<int>(ft->available_sizes[face->strike].y_ppem / 64);
    if (FT_Error e = FT_Select_Size(ft, face->strike)) return fail(internal::ft_reason(e));
  }
  slot = std::move(face);
  return slot.get();
}

}  // namespace imaging::text
