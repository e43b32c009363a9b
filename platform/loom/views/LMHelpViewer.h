#pragma once
// The help viewer: one window of the process that shows a page of a
// registered help book (LMHelpBooks.h), scrolled to an anchor of it. Main
// thread only.
#include "platform/flint/FLFiles.h"

#include <filesystem>
#include <optional>
#include <string_view>

// Shows the page of the book that holds the anchor (a name="..." or
// id="..." of one of the book's pages), scrolled to it; the book's front
// page when no page holds it. paramErr for an empty book name, fnfErr when
// no book of that name is registered.
OSStatus AHLookupAnchor(std::string_view bookName, std::string_view anchor);

// The page the viewer shows now; none while it is closed.
std::optional<std::filesystem::path> LMHelpViewerPage();

// The page of the book's folder (the folder of its front page and the
// folders below it, never through a link) whose text names the anchor;
// none when no page does.
std::optional<std::filesystem::path> LMHelpPageWithAnchor(const std::filesystem::path& bookFolder,
                                                         std::string_view anchor);
