/*
 * Reads and writes whole files through binary streams; the vector and text writers pass their data
 * pointer and size to the one that does the writing.
 */
#include "testsupport/FileBytes.h"

#include <fstream>
#include <iterator>

namespace torvel::testsupport {

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what the stream still buffers, so a write that fails only then, on a full
    // disk for instance, still shows in the state returned.
    out.close();
    return static_cast<bool>(out);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

bool WriteFileText(const std::string& path, std::string_view text)
{
    return WriteFileBytes(path, text.data(), text.size());
}

} // namespace torvel::testsupport
