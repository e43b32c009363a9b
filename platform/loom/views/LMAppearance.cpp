/*
 * Keeps the theme choice in the user defaults. Reading widens the short names into full
 * identifiers and falls back to blue when nothing is stored; writing stores the text first and
 * then posts the change, so observers read the new theme.
 */
#include "platform/loom/views/LMAppearance.h"

#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMUserDefaults.h"

LMRef<LMString> LMCopyThemeIdentifier()
{
    LMRef<LMString> chosen = LMUserDefaults::standardUserDefaults().stringForKey(LMAppearanceThemeDefaultsKey);
    if (!chosen)
        return LMString::string(LMAppearanceBlueThemeIdentifier);
    if (chosen->utf8() == "graphite")
        return LMString::string(LMAppearanceGraphiteThemeIdentifier);
    if (chosen->utf8() == "blue")
        return LMString::string(LMAppearanceBlueThemeIdentifier);
    // Other text passes through unchanged as an identifier of its own.
    return chosen->empty() ? nullptr : chosen;
}

void LMSetThemeIdentifier(std::string_view identifier)
{
    LMUserDefaults::standardUserDefaults().setObject(LMString::string(identifier).get(), LMAppearanceThemeDefaultsKey);
    LMNotificationCenter::defaultCenter().postNotificationName(LMControlTintDidChangeNotification);
}
