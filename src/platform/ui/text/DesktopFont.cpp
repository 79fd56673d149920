#include "platform/ui/text/DesktopFont.h"

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
// Only to tell dconf from the in-memory store of defaults.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <cstring>

#include "platform/log/PlatformLog.h"
#include "platform/ui/draw/TextLayout.h"

namespace platform::ui {
namespace {

struct Found {
  std::string family;
  std::string source;
};

bool gnomeLikeDesktop() {
  const char* d = std::getenv("XDG_CURRENT_DESKTOP");
  if (!d) return false;
  for (const char* name : {"GNOME", "Unity", "Budgie", "Cinnamon"}) {
    if (std::strstr(d, name)) return true;
  }
  return false;
}

// The interface font of a GNOME-family desktop, when its settings are really there: without
// dconf, GSettings falls back to an in-memory store of the defaults (and says so on stderr),
// which is not what the user chose.
std::string gsettingsFontFamily() {
  if (!gnomeLikeDesktop()) return {};
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return {};
  const bool hasKey = g_settings_schema_has_key(schema, "font-name");
  g_settings_schema_unref(schema);
  if (!hasKey) return {};
  GSettingsBackend* backend = g_settings_backend_get_default();
  const bool memory = std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
  g_object_unref(backend);
  if (memory) return {};
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* value = g_settings_get_string(settings, "font-name");
  std::string name = value ? value : "";
  g_free(value);
  g_object_unref(settings);
  return fontFamilyOfName(name);
}

Found find() {
  if (std::string g = gsettingsFontFamily(); !g.empty()) {
    // Only a family fontconfig has: an uninstalled one would silently become another.
    if (fontconfigFamily(g) == g) return {g, "gsettings"};
    logWarning("UI", "the desktop's font \"%s\" is not installed; the sans-serif font is used",
               g.c_str());
  }
  std::string f = fontconfigFamily("sans-serif:lang=en");
  if (f.empty()) f = "Sans";
  return {f, "fontconfig"};
}

const Found& found() {
  static const Found f = find();
  return f;
}

}  // namespace

const std::string& desktopFontFamily() { return found().family; }
const std::string& desktopFontSource() { return found().source; }

std::string fontconfigFamily(const std::string& pattern) {
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (!p) return {};
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, p, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
    family = reinterpret_cast<const char*>(name);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(p);
  return family;
}

std::string fontFamilyList(const std::string& family) {
  const bool generic = family.empty() || family == "Sans" || family == "sans-serif" ||
                       family == "sans" || family == "Sans-serif";
  const std::string first = generic ? desktopFontFamily() : family;
  if (first == kCjkFallbackFamily) return first;
  return first + "," + kCjkFallbackFamily;
}

}  // namespace platform::ui
