#pragma once
// Font families by number and their resolution to the machine's fonts,
// process-wide (shared by every copy of this library in the process).

#include <cstdint>
#include <string>

class QFont;

namespace gfx_internal {

// The number of a family, handing out a new one on first sight.
std::int16_t fontNumberForFamily(const std::string& family);
// Empty for a number never handed out.
std::string familyForFontNumber(std::int16_t number);
// The family the machine draws for a name (fontconfig's choice); the
// desktop's sans-serif for an empty name.
std::string resolvedFamily(const std::string& family);
// True when the machine has the family itself.
bool familyInstalled(const std::string& family);
// A font for the family at a pixel size and face bits (bold 1, italic 2,
// underline 4). Makes the application first when there is none, since
// fonts need it.
QFont fontFor(const std::string& family, double pixelSize, unsigned face);

} // namespace gfx_internal
