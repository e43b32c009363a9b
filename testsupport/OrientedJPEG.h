#pragma once
// A JPEG file given an orientation tag, the way a phone marks a portrait
// photo it stored sideways.
#include <string>

namespace torvel::testsupport {

// Puts an orientation tag (1 to 8) into the JPEG file, in an application
// segment after the file's first one; false when the file is no JPEG or
// cannot be rewritten.
bool WriteOrientationTag(const std::string& jpegPath, int orientation);

} // namespace torvel::testsupport
