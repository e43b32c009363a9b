#pragma once
// The appearance theme in force, as the host's appearance service names it.
// Two themes are told apart: blue (the default) and graphite. The user's
// choice is the "LMAppearanceTheme" default ("graphite" or "blue", or an
// identifier); changing it through setCurrentThemeIdentifier posts
// LMControlTintDidChangeNotification.
#include "platform/loom/foundation/LMString.h"

#include <string_view>

inline constexpr std::string_view LMAppearanceBlueThemeIdentifier = "org.torvel.appearance.blue";
inline constexpr std::string_view LMAppearanceGraphiteThemeIdentifier = "org.torvel.appearance.graphite";
inline constexpr std::string_view LMAppearanceThemeDefaultsKey = "LMAppearanceTheme";
inline constexpr std::string_view LMControlTintDidChangeNotification = "LMControlTintDidChangeNotification";

// The identifier of the theme in force; nil when the user's default names
// an empty theme.
LMRef<LMString> LMCopyThemeIdentifier();
// Sets the user's theme (for this process's defaults) and announces it.
void LMSetThemeIdentifier(std::string_view identifier);
