#pragma once
// Generic passwords kept by service and account name: in the desktop keyring
// (Secret Service) when one runs, else in a file of the user's own (mode
// 0600, under the configuration folder), which is said once in the log.
#include <cstddef>
#include <string>

namespace torvel::net {

enum class KeychainStatus { Found, NotFound, Failed };

// Reads at most maxBytes bytes of the password.
KeychainStatus FindGenericPassword(const std::string& service, const std::string& account, std::size_t maxBytes,
                                   std::string& password);

// Stores (or replaces) a password; false when it could not be kept.
bool AddGenericPassword(const std::string& service, const std::string& account, const std::string& password);

// Whether the file-backed store is in use (no keyring runs), and its path.
bool KeychainUsesFile();
std::string KeychainFilePath();

}  // namespace torvel::net
