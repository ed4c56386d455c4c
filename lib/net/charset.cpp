/*
 * Turns bytes in a legacy or Unicode encoding into UTF-8. `decode_text` picks the encoding, from a
 * byte-order mark or else through `charset_of` and `encoding_for_label`, and hands the bytes to
 * `decode_as`, which chooses between the decoders written here and an ICU converter. The ICU path
 * goes through UTF-16, the form ICU converters produce, and then to UTF-8. An encoding travels as
 * its WHATWG name, and those names are compared exactly, case included. The tables are constant
 * and each ICU decode opens its own converter, so calls share nothing that changes.
 */
#include "net/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace net {
namespace {

// The WHATWG Encoding Standard's label table: label -> encoding name, sorted by label.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"866", "IBM866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "ISO-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "ISO-8859-6"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"chinese", "GBK"},
    {"cn-big5", "Big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "IBM866"},
    {"csbig5", "Big5"},
    {"cseuckr", "EUC-KR"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"csgb2312", "GBK"},
    {"csibm866", "IBM866"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "GBK"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "ISO-8859-10"},
    {"csisolatin9", "ISO-8859-15"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"csisolatingreek", "ISO-8859-7"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"cskoi8r", "KOI8-R"},
    {"csksc56011987", "EUC-KR"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "Shift_JIS"},
    {"csunicode", "UTF-16LE"},
    {"cyrillic", "ISO-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "ISO-8859-6"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"euc-jp", "EUC-JP"},
    {"euc-kr", "EUC-KR"},
    {"gb18030", "gb18030"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "IBM866"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "EUC-KR"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso-ir-58", "GBK"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "ISO-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "ISO-8859-13"},
    {"iso885914", "ISO-8859-14"},
    {"iso885915", "ISO-8859-15"},
    {"iso88592", "ISO-8859-2"},
    {"iso88593", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},
    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},
    {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "ISO-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"koi8_r", "KOI8-R"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"l1", "windows-1252"},
    {"l2", "ISO-8859-2"},
    {"l3", "ISO-8859-3"},
    {"l4", "ISO-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "ISO-8859-10"},
    {"l9", "ISO-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "ISO-8859-10"},
    {"logical", "ISO-8859-8-I"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"replacement", "replacement"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"unicodefeff", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"visual", "ISO-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "Shift_JIS"},
    {"windows-874", "windows-874"},
    {"windows-949", "EUC-KR"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "EUC-JP"},
    {"x-gbk", "GBK"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "Shift_JIS"},
    {"x-unicode20utf8", "UTF-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "Big5"},
};

// U+FFFD as its three UTF-8 bytes. `decode_as` returns it once for a whole non-empty body in the
// replacement encoding, however long the body is.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Tested by hand so that the C locale has no say. The vertical tab, which std::isspace accepts, is
// not among these.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Narrows the view and copies nothing, so the result lives only as long as the text behind `s`.
// Text of nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes A to Z alone and leaves other bytes as they are whatever the locale, so a label lookup
// gives the same answer on every machine.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Writes one code point in one to four bytes: the lead byte carries the length and the top bits,
// and each following byte carries six more bits under the marker 0x80. The caller must pass a
// valid code point, neither a surrogate nor above 0x10FFFF; the callers here pass ASCII, table
// entries or U+F780 to U+F7FF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+00E9, 0xE9 >> 6 is 3, which gives 0xC3, and the low six bits, 0x29, give 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC the top four bits are 2, giving 0xE2, the middle six are 2, giving 0x82, and the
    // low six are 0x2C, giving 0xAC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four bytes hold 21 bits: three in the lead byte and six in each of the others.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Single-byte encodings done here rather than by ICU: windows-1252, where the
// WHATWG index maps the five bytes Windows leaves unassigned to the C1 controls of
// the same value, and ISO-8859-16, which Debian's ICU data lacks. Bytes 0x80-0xFF:
constexpr std::array<char16_t, 128> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};
// Indexed by the byte minus 0x80, like the table above: byte 0xA1 reads entry 33, which is U+0104.
constexpr std::array<char16_t, 128> kIso885916High = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160,
    0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142,
    0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// Bytes under 0x80 are ASCII and skip the table; the rest index `high`, so 0x93 reads entry 19,
// which is U+201C in windows-1252. The 128 entries cover every high byte, so there is no bad input
// here and no failure to report.
std::string decode_single_byte(std::string_view bytes, const std::array<char16_t, 128>& high) {
  std::string out;
  // A lower bound: ASCII text fits exactly, while a high byte grows to two or three bytes and may
  // make the string reallocate.
  out.reserve(bytes.size());
  // The loop variable must be unsigned. As a signed char, a byte of 0x80 or more would be
  // negative, pass the `b < 0x80` test and miss the table.
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : high[b - 0x80]);
  return out;
}

// Moves the upper half of the byte range into the private use area: 0x80 becomes U+F780 and 0xFF
// becomes U+F7FF. The low eight bits of the result still equal the byte, so a reader can get the
// binary data back.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  return out;
}

// ICU writes U+001A for some single-byte tables; the web wants U+FFFD for every bad byte.
void substitute_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                     UErrorCode* err) {
  // ICU also calls this when a converter is reset, closed or cloned. Those reasons sort after
  // UCNV_IRREGULAR and bring no bad bytes to replace.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  // Clearing the error just before this tells ICU that the bad bytes are dealt with; left set, it
  // would end the conversion at that point.
  const UChar fffd = 0xFFFD;
  // Goes through ICU's own writer, which also copes with a target buffer that is full at this
  // moment.
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// The ICU converter that implements a WHATWG encoding.
const char* icu_converter(std::string_view encoding) {
  if (encoding == "GBK") return "gb18030";  // the standard decodes GBK with the gb18030 decoder
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "Shift_JIS") return "windows-31j";
  if (encoding == "EUC-KR") return "windows-949";
  // The two names differ in how the text is laid out for display, not in which character a byte
  // stands for, so one converter serves both.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  // Null means that the WHATWG name itself is tried as the ICU name.
  return nullptr;
}

// Decodes in two steps, first to UTF-16 and then to UTF-8. Bad bytes are no error, since the
// callback replaces them; none is returned when ICU cannot open the converter or a conversion
// fails outright, and `decode_as` then turns to UTF-8.
std::optional<std::string> decode_icu(std::string_view bytes, std::string_view encoding) {
  const char* name = icu_converter(encoding);
  // ucnv_open needs a terminated string, which a string_view does not promise.
  std::string owned(encoding);
  UErrorCode err = U_ZERO_ERROR;
  // The unique_ptr closes the converter on each way out, and does not call ucnv_close for the null
  // that a failed open returns.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(name ? name : owned.c_str(), &err), ucnv_close);
  if (U_FAILURE(err)) return std::nullopt;
  // Set before converting, because ICU consults the callback as it meets each bad sequence.
  ucnv_setToUCallBack(cnv.get(), substitute_fffd, nullptr, nullptr, nullptr, &err);
  // A generous first guess in UTF-16 units: 10 bytes get 36, and an empty body still gets 16.
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  int32_t len = ucnv_toUChars(cnv.get(), reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow `len` is the length ICU needs. The status must be cleared before the second try,
    // since ICU functions do nothing when handed one that already says failure.
    err = U_ZERO_ERROR;
    wide.resize(static_cast<std::size_t>(len));
    // Starts again from the first byte: ucnv_toUChars resets the converter on entry, so nothing is
    // left over from the short run. The buffer now holds exactly `len` units with no room for a
    // terminator, which ICU reports as a warning and not as a failure.
    len = ucnv_toUChars(cnv.get(), reinterpret_cast<UChar*>(wide.data()), len, bytes.data(),
                        static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so three per unit is room enough without a second try.
  std::string out(static_cast<std::size_t>(len) * 3, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  // A lone surrogate has no UTF-8 form. Should one be left in the UTF-16, this variant writes
  // U+FFFD for it where the plain u_strToUTF8 would fail.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<UChar*>(wide.data()), len,
                     0xFFFD, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  // Cuts the string from its worst-case size down to the bytes written; the rest would be NUL
  // characters in the text.
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

// Picks the decoder by exact name, asking the ones written here before ICU. `encoding` must be a
// canonical name, as in the second column of `kLabels`, and not a raw label: "latin1" would miss
// the windows-1252 branch.
std::string decode_as(std::string_view bytes, std::string_view encoding) {
  if (encoding == "windows-1252") return decode_single_byte(bytes, kWindows1252High);
  if (encoding == "ISO-8859-16") return decode_single_byte(bytes, kIso885916High);
  if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
  // The replacement encoding guards against labels whose decoders were abused for XSS.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  if (auto text = decode_icu(bytes, encoding)) return *std::move(text);
  // When ICU cannot serve the encoding, the bytes are read as UTF-8 instead. The test on the name
  // ends the recursion after one step.
  if (encoding != "UTF-8") return decode_as(bytes, "UTF-8");
  return std::string();  // only reached if ICU has no UTF-8 converter at all
}

}  // namespace

// Finds the label by binary search, so `kLabels` must stay sorted by byte value with its labels in
// lower case, or entries become unreachable. The returned view points at the table's string
// literals and stays valid after `label` is gone.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = ascii_lower(trim(label));
  auto it = std::ranges::lower_bound(kLabels, std::string_view(key), {}, [](const auto& p) { return p.first; });
  // lower_bound gives the first label not below the key, which for an unknown label is a neighbour
  // or the end: "latin-1" lands on "latin1" and is turned down by this comparison.
  if (it == std::end(kLabels) || it->first != key) return std::nullopt;
  return it->second;
}

// Walks the parameters between semicolons and returns the first one named charset. The media type
// before the first semicolon is not looked at. An empty value comes back as an empty string, not
// as none.
std::optional<std::string> charset_of(std::string_view content_type) {
  constexpr auto npos = std::string_view::npos;
  for (std::size_t start = content_type.find(';'); start != npos;) {
    std::size_t end = content_type.find(';', start + 1);
    // In "application/json; q=1 ; CHARSET = latin1 " the semicolons stand at 16 and 22, so the
    // first parameter is the 5 characters from 17 on, " q=1 ". The last parameter has no semicolon
    // after it and runs to the end.
    std::string_view param = content_type.substr(start + 1, end == npos ? npos : end - start - 1);
    std::size_t eq = param.find('=');
    if (eq != npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      // Asks for two characters at least, or a lone quote would count as both the opening and the
      // closing one and size() - 2 would wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // The semicolon that ended this parameter opens the next one; npos ends the loop.
    start = end;
  }
  return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  // The three marks start with different bytes, so at most one can match and the order of these
  // tests is free.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_as(bytes.substr(3), "UTF-8");
  if (bytes.starts_with("\xFE\xFF")) return decode_as(bytes.substr(2), "UTF-16BE");
  if (bytes.starts_with("\xFF\xFE")) return decode_as(bytes.substr(2), "UTF-16LE");
  // Remains UTF-8 when there is no charset or its label is unknown. It may outlive `charset`
  // below, because `encoding_for_label` returns a view into the static table.
  std::string_view encoding = "UTF-8";
  if (auto charset = charset_of(content_type))
    if (auto known = encoding_for_label(*charset)) encoding = *known;
  return decode_as(bytes, encoding);
}

}  // namespace net
