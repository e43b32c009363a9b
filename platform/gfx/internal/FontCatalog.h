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
// Whether text can be measured and drawn: fonts need the application,
// which is made here when there is none and the caller is the process's
// main thread. False on another thread before the application exists (it
// must not be made there: a worker thread's exit would take the
// application's thread-local state with it); QDError is then
// threadProtocolErr.
bool textReady();
// A font for the family at a pixel size and face bits (bold 1, italic 2,
// underline 4); sizes are clamped to whole pixels from 1 to 16384 (12 for
// none). Call after textReady().
QFont fontFor(const std::string& family, double pixelSize, unsigned face);

} // namespace gfx_internal
