#pragma once
// A private temporary folder for a test, made with mkdtemp and removed with
// everything in it when the object goes.

#include <string>
#include <string_view>
#include <vector>

namespace torvel::testsupport {

class TempFolder {
public:
    // Made under TMPDIR (else /tmp) as "<prefix>-XXXXXX"; throws
    // std::runtime_error when no folder can be made, so that no test ever
    // writes relative to an empty path.
    explicit TempFolder(std::string_view prefix = "torvel-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The canonical path, so it compares equal with paths the code under
    // test resolves.
    const std::string& path() const { return mPath; }
    std::string operator/(std::string_view name) const;
    // Whether the folder is still there.
    bool valid() const;
    // The names directly inside, sorted.
    std::vector<std::string> list() const;

private:
    std::string mPath;
};

} // namespace torvel::testsupport
