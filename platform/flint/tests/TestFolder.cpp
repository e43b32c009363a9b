/*
 * Creates a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and deletes
 * it again on destruction, with two helpers that move whole files in and out as raw bytes.
 */
#include "platform/flint/tests/TestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace flint_test {

TestFolder::TestFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flint-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp needs a writable, terminated string, as it replaces the X characters in place.
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    // The canonical form, so paths compare with what the toolbox answers.
    mPath = std::filesystem::canonical(buffer.data()).string();
}

TestFolder::~TestFolder()
{
    // Errors are collected here because a destructor must not throw. Owner rights come back first,
    // so that folders a test locked can be emptied; links are not followed.
    std::error_code ec;
    std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, ec);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mPath, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    std::filesystem::remove_all(mPath, ec);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace flint_test
