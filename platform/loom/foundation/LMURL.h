#pragma once
// URLs: file URLs made from paths, and other URLs kept as their text.
// A file URL's text is "file://" followed by the absolute path with every
// byte outside the unreserved characters and "/" percent-encoded.
#include "platform/loom/foundation/LMString.h"

#include <string>
#include <string_view>

class LMURL : public LMObject {
public:
    // Nil for an empty or relative path.
    static LMRef<LMURL> fileURLWithPath(std::string_view path);
    // Nil for text without a scheme ("name:"), or for a file URL whose path
    // does not decode to an absolute path.
    static LMRef<LMURL> URLWithString(std::string_view text);

    bool isFileURL() const noexcept { return mIsFile; }
    // The decoded path of a file URL; nil for any other.
    LMRef<LMString> path() const;
    // Of a file URL: the last component of its path (empty for the root and
    // for other URLs), the URL of the folder that holds it (the root's is
    // the root), and the URL of an item inside it (nil for an empty
    // component or one holding "/"). Trailing slashes are not components.
    std::string lastPathComponent() const;
    LMRef<LMURL> URLByDeletingLastPathComponent() const;
    LMRef<LMURL> URLByAppendingPathComponent(std::string_view component) const;
    LMRef<LMString> absoluteString() const { return LMString::string(mText); }

    std::string description() const override { return mText; }
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    LMURL(std::string text, std::string path, bool isFile)
        : mText(std::move(text)), mPath(std::move(path)), mIsFile(isFile) {}

private:
    std::string mText;
    std::string mPath;
    bool mIsFile;
};
