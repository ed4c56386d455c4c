/*
 * Renders four bash templates, one for iOS and three for Android, with a project's names, versions
 * and signing settings, and writes them as executable files into a Dioxus project.
 * ensure_build_scripts gathers the token values in one list, fill puts them into each template,
 * and with_marker stamps the result. A file that already exists is replaced only if is_ours
 * recognises its content, so a user's own script of the same name survives. build_script and
 * script_is_ours answer later questions about what lies in the project, the second with the same
 * content test. Nothing is remembered between calls; the files on disk are the only state.
 */
#include "build_scripts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "text/text.hpp"
#include "workspace/android_build.hpp"
#include "workspace/paths.hpp"

namespace scaffold {

namespace fs = std::filesystem;

namespace {

// --- script pieces --------------------------------------------------------------

constexpr std::string_view ios_template = R"SH(#!/bin/bash
# iOS release build: a signed IPA for the App Store.
set -e

APP_NAME=@APP_NAME@
BUNDLE_ID=@BUNDLE_ID@
IDENTITY=@IDENTITY@
VERSION=@VERSION@
BUILD_NUMBER=@BUILD_NUMBER@
PROJECT_SLUG=@SLUG@
GLOBAL_PROFILE=@PROFILE@
OUTPUT_DIR="target/ios/ipa"
DX_IOS_DIR="target/dx/$PROJECT_SLUG/release/ios"
ENTITLEMENTS="Entitlements.plist"
@SED_FILE@@REVEAL@
echo "🚀 Starting iOS Build for App Store Distribution..."
if ! command -v dx >/dev/null 2>&1; then
  echo "❌ Dioxus CLI (dx) not found. Please install it."
  exit 1
fi

if [ -f "assets/icon.png" ]; then
  sips -s format png "assets/icon.png" --out "assets/icon.png" >/dev/null
  echo "✅ Icon normalized to true PNG format."
fi

echo "🧹 Cleaning old builds..."
rm -rf "target/dx/$PROJECT_SLUG/release/ios" "target/dx/$PROJECT_SLUG/release/web"

echo "📦 Building Rust project for iOS (Release - Device)..."
dx build --platform ios --release --target aarch64-apple-ios

APP_BUNDLE=$(find "$DX_IOS_DIR" -mindepth 1 -maxdepth 1 -type d -name "*.app" 2>/dev/null | head -n 1)
if [ -z "$APP_BUNDLE" ]; then
  echo "❌ Could not find generated .app bundle in $DX_IOS_DIR"
  ls -la "$DX_IOS_DIR" 2>/dev/null || echo "   (directory does not exist)"
  exit 1
fi
echo "✅ Found App Bundle: $APP_BUNDLE"

echo "📦 Packaging IPA structure..."
mkdir -p "$OUTPUT_DIR"
rm -rf "$OUTPUT_DIR/Payload"
mkdir -p "$OUTPUT_DIR/Payload"
cp -R "$APP_BUNDLE" "$OUTPUT_DIR/Payload/"
APP_PATH="$OUTPUT_DIR/Payload/$(basename "$APP_BUNDLE")"
PLIST_PATH="$APP_PATH/Info.plist"

echo "🎨 Generating App Icons..."
ICON_SOURCE="assets/icon.png"
if [ -f "$ICON_SOURCE" ]; then
  echo "   Found source icon: $ICON_SOURCE"
  ICON_WORK=$(mktemp -d "${TMPDIR:-/tmp}/dravenholt-icons.XXXXXX")
  trap 'rm -rf "$ICON_WORK"' EXIT
  ICON_FLAT="$ICON_WORK/icon_flat.png"
  sips -s format png "$ICON_SOURCE" --out "$ICON_FLAT" >/dev/null
  echo "   Converted to true PNG."
  CATALOG_DIR="$ICON_WORK/catalog"
  ICONSET="$CATALOG_DIR/Assets.xcassets/AppIcon.appiconset"
  mkdir -p "$ICONSET"
@ICON_SIZES@  rm -f "$ICON_FLAT"
  cat > "$ICONSET/Contents.json" <<'JSON'
@ICON_CONTENTS@JSON
  echo "   Compiling asset catalog with actool..."
  PARTIAL_PLIST="$ICON_WORK/partial_info.plist"
  xcrun actool "$CATALOG_DIR/Assets.xcassets" --compile "$APP_PATH" --platform iphoneos \
    --minimum-deployment-target 14.0 --app-icon AppIcon --output-partial-info-plist "$PARTIAL_PLIST" 2>&1 \
    | grep -v '^$' || true
  if [ -f "$PARTIAL_PLIST" ]; then
    /usr/libexec/PlistBuddy -c "Delete :CFBundleIcons" "$PLIST_PATH" 2>/dev/null || true
    /usr/libexec/PlistBuddy -c "Delete :CFBundleIcons~ipad" "$PLIST_PATH" 2>/dev/null || true
    /usr/libexec/PlistBuddy -c "Delete :CFBundleIconName" "$PLIST_PATH" 2>/dev/null || true
    /usr/libexec/PlistBuddy -c "Merge $PARTIAL_PLIST" "$PLIST_PATH"
    rm -f "$PARTIAL_PLIST"
    echo "✅ Assets.car generated and Info.plist updated."
  else
    echo "⚠️  actool did not produce a partial plist."
  fi
  rm -rf "$ICON_WORK"
else
  echo "⚠️  Warning: assets/icon.png not found. Skipping icon generation."
fi

echo "🔧 Fixing Info.plist for App Store Validation..."
sed_file "$PLIST_PATH" -e '/^$/d'
plutil -replace CFBundleIdentifier -string "$BUNDLE_ID" "$PLIST_PATH"
plutil -replace CFBundleDisplayName -string "$APP_NAME" "$PLIST_PATH"
echo "   Version $VERSION ($BUILD_NUMBER)"
plutil -replace CFBundleVersion -string "$BUILD_NUMBER" "$PLIST_PATH"
plutil -replace CFBundleShortVersionString -string "$VERSION" "$PLIST_PATH"
plutil -replace MinimumOSVersion -string "14.0" "$PLIST_PATH"
plutil -replace CFBundlePackageType -string "APPL" "$PLIST_PATH"
plutil -replace CFBundleSupportedPlatforms -json '["iPhoneOS"]' "$PLIST_PATH"
plutil -replace ITSAppUsesNonExemptEncryption -bool NO "$PLIST_PATH"
plutil -remove UILaunchStoryboardName "$PLIST_PATH" 2>/dev/null || true
plutil -replace UILaunchScreen -json '{"UIColorName":"LaunchBackgroundColor","UIImageName":"LaunchImage"}' "$PLIST_PATH"
SDK_VERSION=$(xcrun --sdk iphoneos --show-sdk-version)
SDK_BUILD=$(xcrun --sdk iphoneos --show-sdk-build-version)
XCODE_VERSION_RAW=$(xcodebuild -version | awk '/^Xcode/ { print $2; exit }')
XCODE_BUILD=$(xcodebuild -version | awk '/^Build version/ { print $3; exit }')
XCODE_MAJOR=$(echo "$XCODE_VERSION_RAW" | cut -d. -f1)
XCODE_MINOR=$(echo "$XCODE_VERSION_RAW" | cut -s -d. -f2)
DT_XCODE="${XCODE_MAJOR}${XCODE_MINOR}0"
echo "   Detected Xcode: $XCODE_VERSION_RAW ($XCODE_BUILD) -> DTXcode: $DT_XCODE"
echo "   Detected SDK: iOS $SDK_VERSION ($SDK_BUILD)"
plutil -replace DTPlatformName -string "iphoneos" "$PLIST_PATH"
plutil -replace DTPlatformVersion -string "$SDK_VERSION" "$PLIST_PATH"
plutil -replace DTSDKName -string "iphoneos$SDK_VERSION" "$PLIST_PATH"
plutil -replace DTSDKBuild -string "$SDK_BUILD" "$PLIST_PATH"
plutil -replace DTPlatformBuild -string "$SDK_BUILD" "$PLIST_PATH"
plutil -replace DTXcode -string "$DT_XCODE" "$PLIST_PATH"
plutil -replace DTXcodeBuild -string "$XCODE_BUILD" "$PLIST_PATH"
plutil -replace DTCompiler -string "com.apple.compilers.llvm.clang.1_0" "$PLIST_PATH"

# A profile named after the app in Downloads wins over the one chosen in Dravenholt.
NAMED_PROFILE=""
if [ -f "$HOME/Downloads/$APP_NAME.mobileprovision" ]; then
  NAMED_PROFILE="$HOME/Downloads/$APP_NAME.mobileprovision"
fi
PROVISION_PROFILE=""
for candidate in *.mobileprovision; do
  if [ -f "$candidate" ]; then
    PROVISION_PROFILE="$candidate"
    break
  fi
done
if [ -n "$NAMED_PROFILE" ]; then
  echo "📄 Using project profile from Downloads: $NAMED_PROFILE"
  cp "$NAMED_PROFILE" "$APP_PATH/embedded.mobileprovision"
elif [ -n "$GLOBAL_PROFILE" ] && [ -f "$GLOBAL_PROFILE" ]; then
  echo "📄 Using global profile: $GLOBAL_PROFILE"
  cp "$GLOBAL_PROFILE" "$APP_PATH/embedded.mobileprovision"
elif [ -f "embedded.mobileprovision" ]; then
  echo "📄 Found embedded.mobileprovision in root"
  cp "embedded.mobileprovision" "$APP_PATH/embedded.mobileprovision"
elif [ -n "$PROVISION_PROFILE" ]; then
  echo "📄 Found profile: $PROVISION_PROFILE"
  cp "./$PROVISION_PROFILE" "$APP_PATH/embedded.mobileprovision"
else
  echo "❌  ERROR: No .mobileprovision file found. Signing will fail!"
  exit 1
fi

echo "🧹 Removing stale assets from app bundle..."
if [ -d "$APP_PATH/assets" ]; then
  CSS_COUNT=$(find "$APP_PATH/assets" -mindepth 1 -maxdepth 1 -type f -name "*.css" | wc -l | tr -d ' ')
  if [ "$CSS_COUNT" -gt 1 ]; then
    echo "   ⚠️  Found $CSS_COUNT CSS files - keeping only the newest"
    ls -t "$APP_PATH/assets/"*.css | tail -n +2 | while IFS= read -r stale; do rm -f "$stale"; done
    echo "   ✅ Cleaned stale CSS files"
  fi
fi

echo "✍️  Signing with identity: $IDENTITY"
echo "   Entitlements: $ENTITLEMENTS"
if [ ! -f "$ENTITLEMENTS" ]; then
  echo "❌ Entitlements file not found at $ENTITLEMENTS"
  exit 1
fi
rm -rf "$APP_PATH/_CodeSignature"
codesign --force --deep --sign "$IDENTITY" --entitlements "$ENTITLEMENTS" --timestamp "$APP_PATH"

echo "🔍 Verifying signature..."
if ! codesign --verify --deep --strict --verbose=4 "$APP_PATH"; then
  echo "❌ Signature verification failed"
  exit 1
fi

echo "📦 Creating .ipa..."
rm -f "$OUTPUT_DIR/$APP_NAME.ipa" "./$APP_NAME.ipa"
(cd "$OUTPUT_DIR" && zip -qr "./$APP_NAME.ipa" Payload) >/dev/null
rm -rf "$OUTPUT_DIR/Payload"

echo "✅ Build Complete!"
echo "📂 IPA location: $OUTPUT_DIR/$APP_NAME.ipa"
cp "$OUTPUT_DIR/$APP_NAME.ipa" "./$APP_NAME.ipa"
echo "✅ IPA copied to project root: ./$APP_NAME.ipa"
reveal "./$APP_NAME.ipa"
)SH";

// Builds in two passes. dx bundle may fail, because only the Gradle project it generates is
// needed; the test for build.gradle.kts decides whether to go on. Removing the old android folder
// first gives that test its meaning, since a project left from an earlier run would pass it too.
// The version and signing checks come before the removal, so a setup mistake costs no build
// output. The signingConfigs block is printed ahead of the buildTypes line because Gradle
// evaluates the file from top to bottom, and the release type looks the configuration up by name.
constexpr std::string_view release_template = R"SH(#!/bin/bash
# Android release build: a signed App Bundle (AAB) for Google Play.
set -e

PROJECT_NAME=@SLUG@
APP_NAME=@APP_NAME@
OLD_PACKAGE=@DX_PACKAGE@
NEW_PACKAGE=@PACKAGE@
V_CODE=@VERSION_CODE@
V_NAME=@VERSION@
V_NAME_KOTLIN=@VERSION_KOTLIN@
V_NAME_TOML=@VERSION_TOML@
PROJECT_ROOT="$(pwd)"

# Signing comes from the environment (the build job, or the project's .env loaded by hand).
KEYSTORE_PATH="${ANDROID_KEYSTORE_PATH:-}"
case "$KEYSTORE_PATH" in
  "~"*) KEYSTORE_PATH="$HOME${KEYSTORE_PATH#\~}" ;;
esac
case "$KEYSTORE_PATH" in
  "" | /*) ;;
  *) KEYSTORE_PATH="$PROJECT_ROOT/$KEYSTORE_PATH" ;;  # Gradle would resolve it from the module folder
esac
KEY_ALIAS="${ANDROID_KEY_ALIAS:-}"
if [ -z "$KEY_ALIAS" ]; then KEY_ALIAS=@ALIAS@; fi
KEY_PASS="${ANDROID_KEYSTORE_PASSWORD:-}"
KEY_PASSWORD="${ANDROID_KEY_PASSWORD:-$KEY_PASS}"
@SDK_BLOCK@@SED_FILE@@SED_ESCAPES@@XML_ATTR@@KOTLIN_STRING@@REVEAL@
echo "🚀 Starting Android Release Build (AAB)..."
echo "NDK: $NDK_VERSION"
if [ -z "$NDK_VERSION" ]; then
  echo "❌ Android NDK not found in $ANDROID_HOME/ndk"
  echo "   Install it in Android Studio: SDK Manager → SDK Tools → NDK (Side by side)."
  exit 1
fi

DX_VERSION=$(dx --version 2>/dev/null | awk 'NR == 1 { print $2 }')
LIB_VERSION=""
if [ -f Cargo.lock ]; then
  LIB_VERSION=$(awk 'found { if (sub(/^version = /, "")) { gsub(/"/, ""); print }; exit } $0 == "name = \"dioxus\"" { found = 1 }' Cargo.lock)
fi
if [ -n "$DX_VERSION" ] && [ -n "$LIB_VERSION" ] && [ "$DX_VERSION" != "$LIB_VERSION" ]; then
  echo "❌ dx is $DX_VERSION but this project uses dioxus $LIB_VERSION — they must match."
  echo "   Either move the project to dx's version:  cargo update -p dioxus --precise $DX_VERSION"
  echo "   or install the matching dx:               cargo install dioxus-cli --version $LIB_VERSION --locked"
  exit 1
fi

if [ -z "$KEYSTORE_PATH" ] || [ -z "$KEY_PASS" ]; then
  echo "❌ Android signing is not set up."
  echo "   In Dravenholt: Accounts → Android upload key (the password stays in the Keychain)."
  echo "   Running this script by hand? Add to the project's .env:"
  echo "   ANDROID_KEYSTORE_PATH=/path/to/upload-keystore.jks"
  echo "   ANDROID_KEYSTORE_PASSWORD=<its password>"
  exit 1
fi
if [ ! -f "$KEYSTORE_PATH" ]; then
  echo "❌ Keystore not found: $KEYSTORE_PATH"
  echo "   Create an upload key with:"
  echo "   keytool -genkeypair -v -keystore \"$KEYSTORE_PATH\" -alias $KEY_ALIAS -keyalg RSA -keysize 2048 -validity 10000"
  exit 1
fi

echo "🧹 Cleaning previous release build..."
rm -rf "target/dx/$PROJECT_NAME/release/android"

echo "📦 Running dx bundle..."
# Its last Gradle step can fail on duplicate icons; the project is patched and rebuilt below.
dx bundle --platform android --release || true
if [ ! -f "target/dx/$PROJECT_NAME/release/android/app/app/build.gradle.kts" ]; then
  echo "❌ dx bundle stopped before generating the Android project — see its error above."
  exit 1
fi

echo "🎨 Fixing resources and icons..."
RES_DIR="target/dx/$PROJECT_NAME/release/android/app/app/src/main/res"
SOURCE_ICONS="manual_assets/android_icons"
if [ -d "$RES_DIR" ] && [ -d "$SOURCE_ICONS" ]; then
  find "$RES_DIR" \( -name "ic_launcher.webp" -o -name "ic_launcher_round.webp" \) -type f -exec rm -f {} +
  # Adaptive icons would hide the PNGs on Android 8 and later.
  rm -f "$RES_DIR/mipmap-anydpi-v26/ic_launcher.xml" "$RES_DIR/mipmap-anydpi-v26/ic_launcher_round.xml"
  for icons in "$SOURCE_ICONS"/mipmap-*; do
    if [ -d "$icons" ]; then cp -R "$icons" "$RES_DIR/"; fi
  done
  echo "✅ Icons updated."
else
  echo "⚠️  Warning: Resources directory not found."
fi

echo "🔧 Fixing Package Name..."
BUILD_DIR="target/dx/$PROJECT_NAME/release/android/app"
BUILD_GRADLE="$BUILD_DIR/app/build.gradle.kts"
if [ -f Dioxus.toml ]; then
  sed_file Dioxus.toml -E \
    -e "s/(^|[^[:alnum:]_])version_code *= *[0-9]+/\1version_code = $V_CODE/g" \
    -e "s/(^|[^[:alnum:]_])version_name *= *\"[^\"]*\"/\1version_name = $(sed_replacement "$V_NAME_TOML")/g"
fi
echo "   Package: $NEW_PACKAGE"
echo "   Version: $V_NAME ($V_CODE)"
if grep -qF -e "$OLD_PACKAGE" -e "versionCode" "$BUILD_GRADLE"; then
  echo "   Updating build.gradle.kts..."
  sed_file "$BUILD_GRADLE" -E \
    -e "s/$(sed_pattern "$OLD_PACKAGE")/$(sed_replacement "$NEW_PACKAGE")/g" \
    -e "s/(^|[^[:alnum:]_])versionCode *= *[0-9]+/\1versionCode = $V_CODE/" \
    -e "s/(^|[^[:alnum:]_])versionName *= *\"[^\"]*\"/\1versionName = $(sed_replacement "$V_NAME_KOTLIN")/"
  find "$BUILD_DIR/app/src" -type f \( -name "*.kt" -o -name "AndroidManifest.xml" \) | while IFS= read -r source; do
    sed_file "$source" -E -e "s/$(sed_pattern "$OLD_PACKAGE")/$(sed_replacement "$NEW_PACKAGE")/g"
  done
  find "$BUILD_DIR/app/src" -type f -name "AndroidManifest.xml" | while IFS= read -r manifest; do
    sed_file "$manifest" -E \
      -e "s/android:label=\"@string\/app_name\"/android:label=\"$(sed_replacement "$(xml_attr "$APP_NAME")")\"/g"
  done
fi

echo "✍️  Injecting Signing Configuration..."
if ! grep -q "signingConfigs" "$BUILD_GRADLE"; then
  if grep -q "buildTypes" "$BUILD_GRADLE"; then
    echo "   Patching existing buildTypes..."
    # The passwords stay out of the file: Gradle reads them from its environment.
    GRADLE_TMP=$(mktemp "${TMPDIR:-/tmp}/dravenholt-gradle.XXXXXX")
    STORE_FILE_KT="$(kotlin_string "$KEYSTORE_PATH")" KEY_ALIAS_KT="$(kotlin_string "$KEY_ALIAS")" awk '
      {
        match($0, /^[ \t]*/)
        ind = substr($0, 1, RLENGTH)
      }
      index($0, "buildTypes {") {
        print ind "signingConfigs {"
        print ind "    create(\"release\") {"
        print ind "        storeFile = file(" ENVIRON["STORE_FILE_KT"] ")"
        print ind "        storePassword = System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")"
        print ind "        keyAlias = " ENVIRON["KEY_ALIAS_KT"]
        print ind "        keyPassword = System.getenv(\"ANDROID_KEY_PASSWORD\")?.takeIf { it.isNotEmpty() } ?: System.getenv(\"ANDROID_KEYSTORE_PASSWORD\")"
        print ind "    }"
        print ind "}"
      }
      { print }
      index($0, "getByName(\"release\") {") {
        print ind "    signingConfig = signingConfigs.getByName(\"release\")"
      }
    ' "$BUILD_GRADLE" > "$GRADLE_TMP"
    cat "$GRADLE_TMP" > "$BUILD_GRADLE"
    rm -f "$GRADLE_TMP"
  else
    echo "⚠️  Could not find buildTypes block."
  fi
else
  echo "ℹ️  Signing config appears already present."
fi

echo "🏗️  Building Android App Bundle..."
# Gradle reads the passwords from here, with the key password falling back to the store's.
export ANDROID_KEYSTORE_PASSWORD="$KEY_PASS" ANDROID_KEY_PASSWORD="$KEY_PASSWORD"
cd "$BUILD_DIR"
./gradlew bundleRelease

OUTPUT_AAB="app/build/outputs/bundle/release/app-release.aab"
TARGET_NAME="${PROJECT_NAME}_release.aab"
if [ -f "$OUTPUT_AAB" ]; then
  echo "✅ AAB Generated: $OUTPUT_AAB"
  cd "$PROJECT_ROOT"
  cp "$BUILD_DIR/$OUTPUT_AAB" "./$TARGET_NAME"
  echo "📦 Final Bundle copied to: ./$TARGET_NAME"
  echo "🔍 Verifying Signature..."
  VERIFY_OUTPUT=$(jarsigner -verify -verbose -certs "./$TARGET_NAME" 2>&1 || true)
  case "$VERIFY_OUTPUT" in
    *"jar verified"*)
      echo "✅ Signature Verified!"
      echo "🎉 Ready for Google Play Console upload."
      reveal "./$TARGET_NAME"
      open_folder "$PROJECT_ROOT"
      ;;
    *)
      echo "❌ Signature Verification FAILED."
      exit 1
      ;;
  esac
else
  echo "❌ Build Failed: AAB not found in app/build/outputs/bundle/release/"
  ls -la "app/build/outputs/bundle/release/" 2>/dev/null || echo "(directory does not exist)"
  exit 1
fi
)SH";

// A failing dx bundle is tolerated here by testing it in an if, where set -e does not apply.
// Unlike the release template it changes no package name, version or signing, and it takes its
// icons from assets/icons/android. Gradle runs in a subshell, so the script's own folder stays the
// project root.
constexpr std::string_view older_android_template = R"SH(#!/bin/bash
# Older Android build script, kept up to date; Dravenholt itself never starts it.
set -e

PROJECT_NAME=@SLUG@
@SDK_BLOCK@
echo "=== Building Android APK ==="
echo "NDK: $NDK_VERSION"
echo ""

if ! dx bundle --platform android --release; then
  echo "⚠️ dx bundle failed. This is expected due to duplicate icons."
  echo "Attempting to resolve duplicate resources..."
fi

TARGET_RES="target/dx/$PROJECT_NAME/release/android/app/app/src/main/res"
SOURCE_ICONS="assets/icons/android"
if [ -d "$TARGET_RES" ] && [ -d "$SOURCE_ICONS" ]; then
  echo "🧹 Cleaning up ALL existing launcher icons in target..."
  find "$TARGET_RES" -type f \( -name "ic_launcher.webp" -o -name "ic_launcher.png" \
    -o -name "ic_launcher_round.webp" -o -name "ic_launcher_round.png" \) -exec rm -f {} +
  echo "📂 Copying correct icons from $SOURCE_ICONS..."
  cp -R "$SOURCE_ICONS/." "$TARGET_RES/"
else
  echo "❌ Target resources or source icons not found. Build may fail."
fi

echo "Resuming build with Gradle..."
(cd "target/dx/$PROJECT_NAME/release/android/app" && ./gradlew assembleRelease)
echo ""
echo "✅ Build complete"
)SH";

// dx build has to succeed here: under set -e its failure ends the script. After patching, the APK
// with the latest modification time under target/dx is taken, wherever Gradle put it. It then
// passes through app-aligned.apk and a "-signed" copy to the "-debug" file in the project root;
// for the slug myapp that is ./myapp-debug.apk. Aligning must come before signing, because an APK
// v2 signature covers the whole file and moving entries afterwards would break it.
constexpr std::string_view apk_template = R"SH(#!/bin/bash
# Android debug build: an APK for a device or emulator.
set -e

APP_NAME=@APP_NAME@
PROJECT_NAME=@SLUG@
OLD_PACKAGE=@DX_PACKAGE@
NEW_PACKAGE=@PACKAGE@
# The Android SDK's published debug-keystore password; it protects no user key and
# reaches apksigner only through the environment.
DEBUG_KEYSTORE_PASSWORD=@DEBUG_PASSWORD@
@SDK_BLOCK@BUILD_TOOLS_HOME="$ANDROID_HOME/build-tools"
LATEST_BUILD_TOOLS=$(ls -1 "$BUILD_TOOLS_HOME" 2>/dev/null | sort -V | tail -n 1)
ZIPALIGN="$BUILD_TOOLS_HOME/$LATEST_BUILD_TOOLS/zipalign"
APKSIGNER="$BUILD_TOOLS_HOME/$LATEST_BUILD_TOOLS/apksigner"
@SED_FILE@@SED_ESCAPES@@XML_ATTR@@REVEAL@
# The newest APK under target/dx, if any.
newest_apk() {
  find target/dx -type f -name "*.apk" -exec ls -t {} + 2>/dev/null | head -n 1
}

echo "=== Building Android APK (Debug) for $PROJECT_NAME ==="
echo "NDK: $NDK_VERSION"
echo "Build Tools: $LATEST_BUILD_TOOLS"
echo ""

echo "🧹 Cleaning previous build..."
rm -rf "target/dx/$PROJECT_NAME/release/android"
dx build --platform android --release

echo "🔧 Copying custom icons..."
RES_DIR="target/dx/$PROJECT_NAME/release/android/app/app/src/main/res"
find "$RES_DIR" \( -name "ic_launcher.webp" -o -name "ic_launcher_round.webp" \) -type f -exec rm -f {} +
rm -f "$RES_DIR/mipmap-anydpi-v26/ic_launcher.xml" "$RES_DIR/mipmap-anydpi-v26/ic_launcher_round.xml"
cp -R manual_assets/android_icons/mipmap-* "$RES_DIR/"
echo "✅ Icons copied successfully."

BUILD_DIR="target/dx/$PROJECT_NAME/release/android/app"
BUILD_GRADLE="$BUILD_DIR/app/build.gradle.kts"
if grep -qF -e "$OLD_PACKAGE" "$BUILD_GRADLE"; then
  echo "⚠️  Incorrect package name detected ($OLD_PACKAGE)."
  echo "🔧 Applying automatic fix to set package to: $NEW_PACKAGE"
  sed_file "$BUILD_GRADLE" -E -e "s/$(sed_pattern "$OLD_PACKAGE")/$(sed_replacement "$NEW_PACKAGE")/g"
  find "$BUILD_DIR/app/src" -type f \( -name "*.kt" -o -name "AndroidManifest.xml" \) | while IFS= read -r source; do
    sed_file "$source" -E -e "s/$(sed_pattern "$OLD_PACKAGE")/$(sed_replacement "$NEW_PACKAGE")/g"
  done
else
  echo "✅ Package name appears correct."
fi

echo "🔧 Ensuring App Name is '$APP_NAME'..."
find "$BUILD_DIR/app/src" -type f -name "AndroidManifest.xml" | while IFS= read -r manifest; do
  sed_file "$manifest" -E \
    -e "s/android:label=\"@string\/app_name\"/android:label=\"$(sed_replacement "$(xml_attr "$APP_NAME")")\"/g"
done

echo "↻ Rebuilding with Gradle..."
(cd "$BUILD_DIR" && ./gradlew clean assembleDebug --configuration-cache)
echo ""
echo "✅ Gradle Build complete"

GENERATED_APK=$(newest_apk)
SIGNED_APK=""
if [ -n "$GENERATED_APK" ] && [ -f "$GENERATED_APK" ]; then
  APK_DIR=$(dirname "$GENERATED_APK")
  ALIGNED_APK="$APK_DIR/app-aligned.apk"
  SIGNED_APK="$APK_DIR/${PROJECT_NAME}-signed.apk"
  echo "🔧 Optimizing APK..."
  echo "  > Aligning..."
  rm -f "$ALIGNED_APK"
  "$ZIPALIGN" -v -p 4 "$GENERATED_APK" "$ALIGNED_APK" >/dev/null
  echo "  > Signing (v1 + v2)..."
  DRAVENHOLT_KSP="$DEBUG_KEYSTORE_PASSWORD" "$APKSIGNER" sign --ks "$HOME/.android/debug.keystore" \
    --ks-pass env:DRAVENHOLT_KSP --key-pass env:DRAVENHOLT_KSP --out "$SIGNED_APK" "$ALIGNED_APK"
  echo "  > Verifying..."
  "$APKSIGNER" verify "$SIGNED_APK"
  rm -f "$ALIGNED_APK"
  echo "✅ Signed APK created: $SIGNED_APK"
  touch "$SIGNED_APK"
fi

TARGET_APK="./${PROJECT_NAME}-debug.apk"
COPIED=""
if [ -n "$SIGNED_APK" ] && [ -f "$SIGNED_APK" ]; then
  cp "$SIGNED_APK" "$TARGET_APK"
  COPIED=1
else
  FALLBACK_APK=$(newest_apk)
  if [ -n "$FALLBACK_APK" ]; then
    cp "$FALLBACK_APK" "$TARGET_APK"
    COPIED=1
  fi
fi
if [ -n "$COPIED" ]; then
  echo "📦 APK copied to: $TARGET_APK"
  reveal "$TARGET_APK"
  open_folder "$(pwd)"
fi
)SH";

// The three Android scripts find the SDK and its newest NDK the same way: the
// user's own ANDROID_HOME or ANDROID_SDK_ROOT, else where Android Studio puts
// the SDK on this system.
constexpr std::string_view sdk_block = R"SH(
if [ -z "${ANDROID_HOME:-}" ]; then
  if [ -n "${ANDROID_SDK_ROOT:-}" ]; then
    ANDROID_HOME="$ANDROID_SDK_ROOT"
  elif [ "$(uname -s)" = Darwin ]; then
    ANDROID_HOME="$HOME/Library/Android/sdk"
  else
    ANDROID_HOME="$HOME/Android/Sdk"
  fi
fi
export ANDROID_HOME
NDK_VERSION=$(ls -1 "$ANDROID_HOME/ndk" 2>/dev/null | grep -E '^[0-9]+\.' | sort -V | tail -n 1)
export ANDROID_NDK_HOME="$ANDROID_HOME/ndk/$NDK_VERSION"
)SH";

// The temporary file is copied back with cat and not moved, so the target keeps its own mode, such
// as gradle files with theirs. The && leaves the target untouched when sed fails, and the ||
// records the status so that set -e cannot end the script before the temporary file is removed.
// The text starts and ends with a line break because templates put helper tokens side by side.
constexpr std::string_view sed_file_fn = R"SH(
# Rewrites a file through sed; -i differs between BSD and GNU sed, so go through a temporary file.
sed_file() {
  local file="$1" tmp status=0
  shift
  tmp=$(mktemp "${TMPDIR:-/tmp}/dravenholt-sed.XXXXXX")
  sed "$@" "$file" > "$tmp" && cat "$tmp" > "$file" || status=$?
  rm -f "$tmp"
  return $status
}
)SH";

// Both are for commands with / as the delimiter. sed_pattern turns com.example.Myapp into
// com\.example\.Myapp, so a dot matches just a dot; its bracket list starts with ] because only
// there is that character literal. sed_replacement turns A&B/C into A\&B\/C, as a bare & would
// insert the matched text. Its second expression adds a backslash at the end of each line but the
// last, which sed needs to accept a line break in a replacement.
constexpr std::string_view sed_escape_fns = R"SH(
# A value as a literal extended regular expression for a "s/…/…/" command.
sed_pattern() { printf '%s' "$1" | sed -e 's#[][\/.*^$+?(){}|]#\\&#g'; }
# A value as a literal replacement for a "s/…/…/" command (line breaks included).
sed_replacement() { printf '%s' "$1" | sed -e 's#[\/&]#\\&#g' -e '$!s#$#\\#'; }
)SH";

// The ampersand must be replaced first: done last, it would turn the &quot; made from a quote into
// &amp;quot;. So A & "B" becomes A &amp; &quot;B&quot;. Callers pass the result through
// sed_replacement as well, because these entities contain & characters that sed would otherwise
// expand.
constexpr std::string_view xml_attr_fn = R"SH(
# A value as the text of a double-quoted XML attribute.
xml_attr() { printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/"/\&quot;/g' -e 's/</\&lt;/g'; }
)SH";

// A dollar sign starts a template in a Kotlin string, so it is escaped along with the backslash
// and the quote: a$b becomes "a\$b", quotes included. The release script hands the result to awk
// through ENVIRON, because awk -v would process the backslashes again.
constexpr std::string_view kotlin_string_fn = R"SH(
# A value as a Kotlin string literal.
kotlin_string() { printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"$]/\\&/g')"; }
)SH";

// The scripts run under set -e, so without || true a machine with no desktop would fail after a
// finished build. Outside macOS only the folder is opened: ./myapp_release.aab leads to xdg-open
// with ".".
constexpr std::string_view reveal_fns = R"SH(
# Shows a file in Finder (elsewhere its folder in the file manager).
reveal() {
  if [ "$(uname)" = "Darwin" ]; then open -R "$1" || true; else xdg-open "$(dirname "$1")" >/dev/null 2>&1 || true; fi
}
open_folder() {
  if [ "$(uname)" = "Darwin" ]; then open "$1" || true; else xdg-open "$1" >/dev/null 2>&1 || true; fi
}
)SH";

// One row feeds both the resize command and the catalog entry, which keeps the file names in the
// two the same.
struct Icon {
  const char* file;
  int pixels;
  // The size is in points and the scale multiplies it, so pixels must equal their product: 83.5 at
  // 2x gives 167.
  const char *idiom, *scale, *size;
};

// The row count is part of the type, so change it together with the rows. Too many rows do not
// compile; too few leave entries with null pointers, which must not reach the string building
// below. Rows with equal pixels, such as the two of 58, stay apart because their idiom differs.
constexpr std::array<Icon, 18> icons{{
    {"Icon-20@2x.png", 40, "iphone", "2x", "20x20"},
    {"Icon-20@3x.png", 60, "iphone", "3x", "20x20"},
    {"Icon-29@2x.png", 58, "iphone", "2x", "29x29"},
    {"Icon-29@3x.png", 87, "iphone", "3x", "29x29"},
    {"Icon-40@2x.png", 80, "iphone", "2x", "40x40"},
    {"Icon-40@3x.png", 120, "iphone", "3x", "40x40"},
    {"Icon-60@2x.png", 120, "iphone", "2x", "60x60"},
    {"Icon-60@3x.png", 180, "iphone", "3x", "60x60"},
    {"Icon-ipad-20@1x.png", 20, "ipad", "1x", "20x20"},
    {"Icon-ipad-20@2x.png", 40, "ipad", "2x", "20x20"},
    {"Icon-ipad-29@1x.png", 29, "ipad", "1x", "29x29"},
    {"Icon-ipad-29@2x.png", 58, "ipad", "2x", "29x29"},
    {"Icon-ipad-40@1x.png", 40, "ipad", "1x", "40x40"},
    {"Icon-ipad-40@2x.png", 80, "ipad", "2x", "40x40"},
    {"Icon-ipad-76@1x.png", 76, "ipad", "1x", "76x76"},
    {"Icon-ipad-76@2x.png", 152, "ipad", "2x", "76x76"},
    {"Icon-ipad-83@2x.png", 167, "ipad", "2x", "83.5x83.5"},
    {"Icon-1024.png", 1024, "ios-marketing", "1x", "1024x1024"},
}};

// Gives one sips command a row, indented to sit inside the template's if block. ICON_FLAT and
// ICONSET stay as shell variables, set by the script before this point.
std::string icon_sizes() {
  std::string out;
  for (const auto& i : icons) {
    std::string px = std::to_string(i.pixels);
    // The icons are square, so height and width are the same number: the first row gives sips -z
    // 40 40. The closing line break matters, since the template goes on with rm directly after the
    // token.
    out += "  sips -z " + px + " " + px + " \"$ICON_FLAT\" --out \"$ICONSET/" + i.file + "\" >/dev/null\n";
  }
  return out;
}

std::string icon_contents() {
  std::string out = "{\n  \"images\": [\n";
  for (std::size_t n = 0; n < icons.size(); ++n) {
    const auto& i = icons[n];
    // JSON allows no comma after the last element, so with 18 rows the one at n = 17 goes without.
    out += std::string("    { \"idiom\": \"") + i.idiom + "\", \"scale\": \"" + i.scale + "\", \"size\": \"" + i.size +
           "\", \"filename\": \"" + i.file + "\" }" + (n + 1 < icons.size() ? "," : "") + "\n";
  }
  // The text must end in a line break: the template puts the here-document's end word JSON right
  // after the token, and the shell finds that word only on a line of its own.
  out += "  ],\n  \"info\": { \"author\": \"xcode\", \"version\": 1 }\n}\n";
  return out;
}

// --- values -------------------------------------------------------------------------

// A single-quoted shell word that reads back as exactly `value`.
std::string shell_word(std::string_view value) { return "'" + text::replace_all(value, "'", "'\\''") + "'"; }

// A TOML basic string for `value`.
std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // Escapes the two characters that would end or alter a basic string: 1.0"b becomes "1.0\"b".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Fills every "@NAME@" token of the template in one pass, so text inside a filled
// value (an app name holding "@SLUG@", the "$@" of a helper) is never read as a token.
std::string fill(std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  std::size_t pos = 0;
  // pos marks how far the template has been used up, and each turn moves it past at least one
  // character, so the loop ends.
  for (std::size_t at; (at = tmpl.find('@', pos)) != std::string_view::npos;) {
    out.append(tmpl.substr(pos, at - pos));
    // The first name that matches here wins, but the order of the list does not matter: each name
    // ends in @, so none is the beginning of another. @VERSION@ and @VERSION_CODE@ already differ
    // after the N.
    auto hit =
        std::find_if(values.begin(), values.end(), [&](const auto& v) { return tmpl.substr(at).starts_with(v.first); });
    // Only the @ itself is copied, so a token may start at the very next character: in @@SLUG@ the
    // first @ stays and the rest is filled. A token with no value in the list stays in the script
    // as it is.
    if (hit == values.end()) {
      out += '@';
      pos = at + 1;
    } else {
      // A value is never searched again, so the shared helper blocks cannot hold tokens of their
      // own; those belong in the templates.
      out += hit->second;
      pos = at + hit->first.size();
    }
  }
  // Copies what follows the last @, or the whole template when it has none.
  out.append(tmpl.substr(pos));
  return out;
}

// The marker goes right after the interpreter line of the filled template.
std::string with_marker(std::string script) {
  constexpr std::string_view shebang = "#!/bin/bash\n";
  // The interpreter line has to stay first, because the system looks for #! only at the very start
  // of a file. A text without that line comes back unmarked.
  if (auto at = script.find(shebang); at != std::string::npos)
    script.replace(at, shebang.size(), std::string(shebang) + std::string(build_script_marker) + "\n");
  return script;
}

// Either name is enough, but the case must match, so the lower-case prefixes of temporary files
// and the upper-case password variable do not count. The APK template has no match in its own
// text; later runs can recognise that script only through the marker line or a filled-in value.
bool carries_our_name(std::string_view text) {
  return text.find("Dravenholt") != std::string_view::npos || text.find("Morrowfane") != std::string_view::npos;
}

// Our scripts are UTF-8 text that names the program; anything else is the user's.
bool is_ours(const fs::path& script) {
  // A file that cannot be read gives false, so callers treat it as the user's.
  auto text = files::read(script);
  return text && text::valid_utf8(*text) && carries_our_name(*text);
}

}  // namespace

// Returns the names of the scripts written in this call, in table order. A script that was kept
// for the user or could not be written is just absent from the list, so a short list is the only
// sign of it.
std::vector<std::string> ensure_build_scripts(const fs::path& project, std::string_view app_name, std::string_view slug,
                                              std::string_view ios_bundle_id, std::string_view android_package,
                                              std::string_view signing_identity, std::string_view profile_path,
                                              std::string_view version, std::uint32_t build_number,
                                              std::uint32_t version_code) {
  if (!workspace::is_dioxus_project(project)) return {};
  // Trimmed once, so the plain, Kotlin and TOML forms of the version below agree.
  const std::string trimmed_version(text::trim(version));
  // Helper blocks go in as they are, text goes through shell_word, and the two numbers need no
  // quotes because they hold only digits. The Kotlin and TOML versions are quoted twice: 1.0.0
  // becomes "1.0.0" for the target file and then '"1.0.0"' for the shell, so the script's variable
  // still holds the inner quotes. That is why the sed commands add none. The alias is a fallback
  // for an empty ANDROID_KEY_ALIAS; a slug MyApp gives myapp.
  const std::vector<std::pair<std::string_view, std::string>> values{
      {"@SDK_BLOCK@", std::string(sdk_block)},
      {"@SED_FILE@", std::string(sed_file_fn)},
      {"@SED_ESCAPES@", std::string(sed_escape_fns)},
      {"@XML_ATTR@", std::string(xml_attr_fn)},
      {"@KOTLIN_STRING@", std::string(kotlin_string_fn)},
      {"@REVEAL@", std::string(reveal_fns)},
      {"@ICON_SIZES@", icon_sizes()},
      {"@ICON_CONTENTS@", icon_contents()},
      {"@APP_NAME@", shell_word(app_name)},
      {"@SLUG@", shell_word(slug)},
      {"@BUNDLE_ID@", shell_word(ios_bundle_id)},
      {"@PACKAGE@", shell_word(android_package)},
      {"@DX_PACKAGE@", shell_word(workspace::android_build::dx_default_package(slug))},
      {"@ALIAS@", shell_word(text::to_lower(slug))},
      {"@IDENTITY@", shell_word(signing_identity)},
      {"@PROFILE@", shell_word(profile_path)},
      {"@VERSION_KOTLIN@", shell_word(workspace::android_build::kotlin_string(trimmed_version))},
      {"@VERSION_TOML@", shell_word(toml_string(trimmed_version))},
      {"@VERSION_CODE@", std::to_string(version_code)},
      {"@VERSION@", shell_word(trimmed_version)},
      {"@BUILD_NUMBER@", std::to_string(build_number)},
      {"@DEBUG_PASSWORD@", shell_word(workspace::android_build::debug_keystore_password)},
  };
  // All templates share the one list of values and use just the tokens they contain. The file
  // names are also the key to finding a script again, so renaming one leaves the old file behind
  // in existing projects.
  const std::array<std::pair<const char*, std::string_view>, 4> scripts{{
      {"build_ios_distribution.sh", ios_template},
      {"build_android_release.sh", release_template},
      {"build_android.sh", older_android_template},
      {"build_apk.sh", apk_template},
  }};

  std::vector<std::string> written;
  for (const auto& [name, tmpl] : scripts) {
    const fs::path path = project / name;
    // The error code keeps the file system calls from throwing. symlink_status does not follow
    // links, so a dangling link counts as present, cannot be read as ours and is kept. A failed
    // lookup gives a type other than not_found and therefore also counts as present.
    std::error_code ec;
    // A file that is there but cannot be read as our own is left alone: it may be the user's.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !is_ours(path)) continue;
    // A failed write skips this script only; the others are still tried.
    if (!files::write_atomic(path, with_marker(fill(tmpl, values)), 0755)) continue;
    // Sets the mode outright, whatever the write left. An error here is ignored, and the name is
    // still reported as written.
    fs::permissions(path, fs::perms(0755), ec);
    written.emplace_back(name);
  }
  return written;
}

// Accepts a name with or without .sh: build_apk and build_apk.sh both look for build_apk.sh, then
// .cmd, then .ps1. The first one found is returned, so a shell script hides the other two.
std::optional<fs::path> build_script(const fs::path& project, std::string_view name) {
  std::string_view stem = name;
  // Only .sh is taken off. A name ending in .cmd keeps it, and the search would then be for a file
  // ending in .cmd.sh.
  if (stem.size() >= 3 && stem.ends_with(".sh")) stem.remove_suffix(3);
  for (const char* ext : {".sh", ".cmd", ".ps1"}) {
    fs::path path = project / (std::string(stem) + ext);
    std::error_code ec;
    // Links are followed, folders are passed over, and an error counts as no file.
    if (fs::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

// Tells whether the script under this name may be treated as generated. It is true when there is
// none, because then no user file is at stake.
bool script_is_ours(const fs::path& project, std::string_view name) {
  auto script = build_script(project, name);
  if (!script) return true;
  auto ext = script->extension();
  // ensure_build_scripts writes only .sh files, so a .cmd or .ps1 file is the user's and is not
  // even read. An empty extension comes from an empty stem: the file system library sees a file
  // called .sh as a dot file without an extension, and its content then decides.
  if (ext != ".sh" && !ext.empty()) return false;
  return is_ours(*script);
}

}  // namespace scaffold
