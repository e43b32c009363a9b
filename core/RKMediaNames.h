#pragma once
// Media file names read from project files. A name is one entry of the
// project's "Media" folder, never a path: every "/" becomes "-", and names
// that cannot be an entry ("", ".", "..", or holding a NUL) are refused, as is
// an entry whose real location (links followed) is not inside the folder.
#include <string>
#include <string_view>

enum class RKMediaNameAnswer {
    Found,   // *path is the entry, inside the Media folder
    Missing, // no such entry; *path is where it would be
    Refused, // the name or what it leads to lies outside the folder
};

// The entry name a stored name stands for ("/" → "-"); empty when refused.
std::string RKMediaEntryName(std::string_view storedName);
RKMediaNameAnswer RKResolveMediaName(const std::string& mediaFolder, std::string_view storedName, std::string* path);
