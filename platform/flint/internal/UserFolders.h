#pragma once
// The user's folders as the freedesktop.org specifications place them.

#include <string>

namespace flint::detail {

std::string HomeFolder();
std::string ConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::string DataHome();   // $XDG_DATA_HOME, else ~/.local/share

// The folder xdg-user-dir names for key ("VIDEOS", "DOCUMENTS" ...), read
// from user-dirs.dirs; fallback (inside the home folder) when it names none.
std::string UserDirectory(const std::string& key, const std::string& fallback);

// The process's private temporary folder, made on first use; empty (and the
// errno in error) when it cannot be made.
std::string PrivateTemporaryFolder(int* error);

} // namespace flint::detail
