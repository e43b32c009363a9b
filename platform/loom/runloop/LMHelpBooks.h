#pragma once
// The help system: an application registers its bundle's help book (named
// by "LCBundleHelpBookName", kept in the resources folder named by
// "LCBundleHelpBookFolder", whose front page is "index.html"); registered
// books can then be found by name.

#include "platform/flint/FLFiles.h"

#include <filesystem>
#include <optional>
#include <string_view>

// noErr once registered; paramErr without a reference, fnfErr when the
// reference leads to no folder, or the bundle names no help book, or its
// folder or front page is missing.
OSStatus AHRegisterHelpBook(const FLRef* bundleReference);
// The front page of a registered book.
std::optional<std::filesystem::path> LMHelpBookFrontPage(std::string_view bookName);
