#pragma once
// A still's copy in the project's media folder and its thumbnail beside it.
#include <string>

struct KXStillCopy {
    std::string destination; // the copy's path, answered as soon as it is chosen
    std::string thumbnail;   // the thumbnail's path once written
    bool converted = false;  // the copy holds the colour-matched picture as JPEG data
};

// The largest side of a still's thumbnail.
inline constexpr int kKXStillThumbnailSide = 240;

// Copies the still at source into the media folder under its own name made
// unique with "_"; a still that carries a colour profile is written instead
// as JPEG data colour-matched to the generic RGB profile (keeping its name,
// its extension too). Beside it the thumbnail: the destination's name with
// the extension ".jpg", made unique with "_", holding the ready-made
// thumbnail when one is given, else the picture scaled down to fit 240 x 240
// (never enlarged). Raises a generic framework exception whose reason names
// the failing step; result holds what was chosen by then.
void KXCopyStillFile(const std::string& source, const std::string& mediaFolder, const std::string& readyThumbnail,
                     KXStillCopy* result);
