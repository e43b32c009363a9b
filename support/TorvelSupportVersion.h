#pragma once
// The support library's identity, exported as data.

#include "support/TorvelSupportExport.h"

extern "C" {

// 33.0
TORVEL_SUPPORT_EXPORT extern const double TorvelSupportVersionNumber;
// The what-string, ending in a line feed.
TORVEL_SUPPORT_EXPORT extern const unsigned char TorvelSupportVersionString[];

} // extern "C"
