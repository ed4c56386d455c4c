# Every outside library is found once here and used through these targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Boost 1.81 (not Debian 12's default 1.74) is the first with Process v2; later
# releases ship newer ones by default.
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81 REQUIRED COMPONENTS filesystem)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Freetype REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
# Captions: HarfBuzz shapes them, fontconfig finds the fonts for what the built-in
# face lacks (both in the text module, imaging/text/module.hpp).
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# ISA-L deflates the store-size PNGs: several times zlib's speed at its fastest level,
# with the sync flush that lets strips be deflated on every core into one stream. It
# also inflates the plain PNG screenshots, about twice as fast as zlib.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)

include(GoogleTest)
