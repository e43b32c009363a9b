#pragma once
// The desktop's list of recently used documents: the file
// "recently-used.xbel" in $XDG_DATA_HOME (~/.local/share) that the
// desktop's file choosers and menus read and other programs write too. A
// document the program opened goes to the list under the program's name:
// an entry the list holds for it already is brought up to date (its use
// count raised), other programs' entries stay as they are.

#include <string>

// The document's absolute path (a folder or a file), its type for the
// desktop ("inode/directory" for a folder), the program's name and the
// command that opens a document with it ("%u" standing for the document).
// False, said on standard error, when the list cannot be read (a damaged
// list is left as it is) or written; the list is replaced whole, never
// through a link.
bool LMNoteRecentDocument(const std::string& path, const std::string& mimeType, const std::string& application,
                          const std::string& exec);

// Where the list is.
std::string LMRecentDocumentsPath();
