/*
 * Table-driven checks of the three public functions: label lookup, reading the charset parameter
 * and decoding whole bodies. Each case carries its own input and expected result, and the failure
 * message names the case, so a new encoding or header form needs only another row.
 */
#include "net/charset.hpp"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(EncodingForLabel, ResolvesLabelsAsTheWebDoes) {
  struct Case {
    const char* label;
    const char* encoding;
  };
  // The rows cover labels whose encoding has another name, such as latin1, and the trimming and
  // lower-casing done before the lookup, as in "  us-ascii" with a tab behind it.
  for (auto c : {Case{"iso-8859-1", "windows-1252"},
                 {"latin1", "windows-1252"},
                 {"ASCII", "windows-1252"},
                 {"  us-ascii\t", "windows-1252"},
                 {"utf8", "UTF-8"},
                 {"unicode-1-1-utf-8", "UTF-8"},
                 {"utf-16", "UTF-16LE"},
                 {"unicodefffe", "UTF-16BE"},
                 {"iso-8859-9", "windows-1254"},
                 {"x-sjis", "Shift_JIS"},
                 {"gb2312", "GBK"},
                 {"hz-gb-2312", "replacement"},
                 {"koi8-ru", "KOI8-U"},
                 {"ISO-8859-15", "ISO-8859-15"}})
    EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
  // Near misses must fail and not settle for a neighbour in the sorted table: "latin-1" sits right
  // before "latin1", and "iso-8859-1x" only begins like a label.
  for (auto label : {"", "utf-7", "latin-1", "utf 8", "iso-8859-1x"})
    EXPECT_EQ(encoding_for_label(label), std::nullopt) << label;
}

TEST(CharsetOf, ReadsTheParameterWhereverItStands) {
  struct Case {
    const char* content_type;
    std::optional<std::string> charset;
  };
  // Covers a quoted value, a parameter that is not the first, white space around the equals sign,
  // and the two ways to get none: no parameters, or none named charset.
  for (const auto& c : {Case{"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
                        {"text/html;charset=\"utf-8\"", "utf-8"},
                        {"application/json; q=1 ; CHARSET = latin1 ", "latin1"},
                        {"text/plain", std::nullopt},
                        {"", std::nullopt},
                        {"text/plain; format=flowed", std::nullopt}})
    EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
}

TEST(DecodeText, UsesTheCharsetTheBomAndReplacesBadBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    const char* text;
  };
  using namespace std::string_literals;
  // Expected texts are UTF-8, as `decode_text` returns. Inputs with zero bytes use the s suffix,
  // since a plain literal would end at the first zero when it becomes a std::string. Some literals
  // are split because a hex escape takes in as many hex digits as follow: in one piece, the b
  // after \xFF would become part of the number.
  for (const auto& c : {
           // The rows start with UTF-8 and the windows-1252 aliases, then come byte-order marks
           // and broken UTF-16, and then encodings that go through ICU or the decoders written by
           // hand.
           Case{"utf-8 by default", "caf\xC3\xA9", "application/json", "caf\u00e9"},
           {"bad utf-8 bytes",
            "a\xFF"
            "b\xC3",
            "text/plain", "a\uFFFDb\uFFFD"},
           {"iso-8859-1 is windows-1252", "\x80 \xE9 \x81", "text/plain; charset=iso-8859-1", "\u20ac \u00e9 \u0081"},
           {"ascii is windows-1252", "\x93ok\x94", "text/plain; charset=ascii", "\u201cok\u201d"},
           {"unknown label falls back to utf-8", "\xC3\xA9", "text/plain; charset=bogus", "\u00e9"},
           {"utf-16le bom beats the charset",
            "\xFF\xFE"
            "h\0i\0"s,
            "text/plain; charset=iso-8859-1", "hi"},
           {"utf-16be bom", "\xFE\xFF\0h\0\xE9"s, "", "h\u00e9"},
           {"utf-8 bom is dropped", "\xEF\xBB\xBFok", "text/plain; charset=windows-1252", "ok"},
           {"utf-16 label without bom", "o\0k\0"s, "text/plain; charset=utf-16", "ok"},
           {"odd utf-16 byte",
            "\xFF\xFE"
            "a\0b"s,
            "", "a\uFFFD"},
           {"lone utf-16 surrogate",
            "\xFF\xFE\x00\xD8"
            "a\0"s,
            "", "\uFFFDa"},
           {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
           {"shift_jis", "\x82\xA0", "text/plain; charset=sjis", "\u3042"},
           {"gbk", "\xC4\xE3\xBA\xC3", "text/plain; charset=gbk", "\u4f60\u597d"},
           {"big5", "\xA4\xA4", "text/plain; charset=big5", "\u4e2d"},
           {"euc-kr", "\xC7\xD1", "text/plain; charset=euc-kr", "\ud55c"},
           {"euc-jp", "\xA4\xA2", "text/plain; charset=euc-jp", "\u3042"},
           {"iso-2022-jp", "\x1B$B$\"\x1B(B", "text/plain; charset=iso-2022-jp", "\u3042"},
           {"windows-1251", "\xCF", "text/plain; charset=cp1251", "\u041f"},
           {"iso-8859-2", "\xB1", "text/plain; charset=latin2", "\u0105"},
           {"iso-8859-16", "\xA1", "text/plain; charset=iso-8859-16", "\u0104"},
           {"macintosh", "\x80", "text/plain; charset=mac", "\u00c4"},
           {"ibm866", "\x80", "text/plain; charset=866", "\u0410"},
           {"iso-8859-8-i", "\xE0", "text/plain; charset=logical", "\u05d0"},
           {"replacement", "abc", "text/plain; charset=iso-2022-kr", "\uFFFD"},
           {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\uf780"},
           {"empty body", "", "text/plain; charset=utf-16", ""},
       })
    EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.name;
}

}  // namespace
}  // namespace net
