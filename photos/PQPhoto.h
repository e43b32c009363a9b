#pragma once
// A JPEG file drawn fitted into a rectangle (its aspect kept, centred), the
// still preview's picture. One decoded picture is kept for the process:
// drawing the same path again is a scaled draw, another path replaces it.
#include "platform/loom/foundation/LMGeometry.h"

#include <string>

class PQPhoto {
public:
    // A file that cannot be read or decoded as a JPEG is logged once with
    // its path and draws nothing until another path is drawn; a path that
    // names no file yet (a thumbnail being made) is tried again each time.
    static void drawImageFromPath(const std::string& path, LMRect destination, bool highlight, float alpha);
    // The decoded picture's size (0 × 0 without one) and its path.
    static LMSize cachedImageSize();
    static const std::string& cachedPath();
    // How many times a file was decoded (each new path once).
    static int decodeCount();
};

// The size fitted into the rectangle (scaled by the smaller of the two
// ratios; unchanged when the rectangle is empty) and centred in it.
LMRect PQFitAndCenterSizeInRect(LMSize size, LMRect rect);
