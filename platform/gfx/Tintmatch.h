#pragma once
// Colour matching of pictures that carry a colour profile of their own:
// their pixels converted from that profile to the host's generic RGB
// profile, so they show as they were meant to beside every other picture.
#include <cstdint>
#include <string>
#include <vector>

// The colour profile embedded in a picture file (its ICC bytes); empty when
// it has none or the file cannot be read.
std::vector<std::uint8_t> TMEmbeddedProfile(const std::string& path);

// Where a match stopped.
enum class TMMatch : std::uint8_t {
    Matched,
    NoSourceProfile,  // the embedded profile cannot be opened (damaged, or not of RGB, grey or CMYK pixels)
    NoGenericProfile, // the generic RGB profile cannot be made
    NoColourWorld,    // no conversion between the two
    NoPicture,        // the picture cannot be read
    NotWritten,       // the file cannot be written
};

// The picture at source, upright, its pixels matched from the profile to
// the generic RGB profile, written to destination as a JPEG in one atomic
// step (nothing is left of it on a failure). A CMYK profile needs a CMYK
// JPEG, its inks read as stored (inverted when the file says it was written
// that way). The reason in *error when it is not Matched.
TMMatch TMWriteMatchedJPEG(const std::string& source, const std::vector<std::uint8_t>& profile,
                           const std::string& destination, std::string* error);
