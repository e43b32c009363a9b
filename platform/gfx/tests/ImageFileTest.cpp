// A world's picture written as a picture file of the toolbox's drawing
// format and as JPEG: read back with a reader of the format's own layout,
// and a write that fails (a full disk) leaves nothing behind.
#include "platform/gfx/GWorld.h"
#include "platform/gfx/GWorldImageFile.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::FileSizeLimit;
using torvel::testsupport::TempFolder;

UniqueGWorld makeWorld(int width, int height)
{
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(world);
}

// Red, green and blue of a pixel: runs across the left half, every pixel
// different across the right half.
void colourOf(int x, int y, int width, uint8_t rgb[3])
{
    if (x < width / 2) {
        rgb[0] = static_cast<uint8_t>(y * 40);
        rgb[1] = 200;
        rgb[2] = static_cast<uint8_t>(x < width / 4 ? 0 : 255);
    } else {
        rgb[0] = static_cast<uint8_t>(x * 7 + y);
        rgb[1] = static_cast<uint8_t>(x * 13);
        rgb[2] = static_cast<uint8_t>(255 - x);
    }
}

void paint(GWorldPtr world, int width, int height)
{
    PixMapHandle pm = GetGWorldPixMap(world);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t rgb[3];
            colourOf(x, y, width, rgb);
            // One 32-bit ARGB value per pixel, in the machine's byte order.
            const uint32_t argb = 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
            std::memcpy(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm) + 4 * x, &argb, 4);
        }
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t at;
    unsigned u8() { return bytes.at(at++); }
    unsigned u16()
    {
        const unsigned high = u8();
        return high << 8 | u8();
    }
    unsigned u32()
    {
        const unsigned high = u16();
        return high << 16 | u16();
    }
};

// The pixels of a version 2 picture holding one direct-bits opcode packed
// by component, as red, green, blue rows; empty when the file is not one.
std::vector<uint8_t> readPicture(const std::vector<uint8_t>& bytes, int* width, int* height)
{
    if (bytes.size() < 600)
        return {};
    Reader r{bytes, 512};
    r.u16();
    r.u16(), r.u16();
    *height = static_cast<int>(r.u16());
    *width = static_cast<int>(r.u16());
    if (r.u16() != 0x0011 || r.u16() != 0x02FF || r.u16() != 0x0C00)
        return {};
    r.at += 24;
    std::vector<uint8_t> pixels;
    for (;;) {
        const unsigned opcode = r.u16();
        if (opcode == 0x00FF)
            return pixels;
        if (opcode == 0x0001) {
            r.at += r.u16() - 2;
            continue;
        }
        if (opcode != 0x009A)
            return {};
        r.u32();
        const unsigned rowBytes = r.u16() & 0x3FFF;
        r.at += 8;
        r.u16();
        if (r.u16() != 4)
            return {};
        r.at += 4 + 8;
        if (r.u16() != 16 || r.u16() != 32 || r.u16() != 3 || r.u16() != 8)
            return {};
        r.at += 12 + 8 + 8 + 2;
        for (int y = 0; y < *height; ++y) {
            const size_t count = rowBytes > 250 ? r.u16() : r.u8();
            const size_t end = r.at + count;
            std::vector<uint8_t> row;
            while (r.at < end) {
                const int n = static_cast<int8_t>(r.u8());
                if (n >= 0)
                    for (int i = 0; i <= n; ++i)
                        row.push_back(static_cast<uint8_t>(r.u8()));
                else {
                    const uint8_t value = static_cast<uint8_t>(r.u8());
                    row.insert(row.end(), static_cast<size_t>(1 - n), value);
                }
            }
            if (row.size() != static_cast<size_t>(*width) * 3)
                return {};
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        if (r.at % 2)
            ++r.at;
    }
}

// Narrow rows count their packed bytes in one byte, wide ones in two; runs
// longer than one count byte holds, and literals, come back as painted.
TEST(ImageFile, APictureFileHoldsEveryPixelOfTheWorld)
{
    TempFolder folder;
    for (const auto& [width, height] : {std::pair{20, 3}, std::pair{300, 7}, std::pair{768, 2}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        UniqueGWorld world = makeWorld(width, height);
        ASSERT_TRUE(world);
        paint(world.get(), width, height);
        const std::string path = folder / "frame.pct";
        std::string error;
        ASSERT_TRUE(GWorldWritePICTFile(world.get(), path, &error)) << error;
        int readWidth = 0;
        int readHeight = 0;
        const std::vector<uint8_t> pixels = readPicture(readAll(path), &readWidth, &readHeight);
        ASSERT_EQ(readWidth, width);
        ASSERT_EQ(readHeight, height);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height * 3));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t rgb[3];
                colourOf(x, y, width, rgb);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(pixels[static_cast<size_t>(y * width * 3 + c * width + x)], rgb[c])
                        << "pixel " << x << ", " << y << " component " << c;
            }
    }
}

// A full disk: each format fails with a reason and leaves no file, neither
// at the path nor beside it; a file already at the path stays as it was.
TEST(ImageFile, AWriteThatFailsLeavesNothingBehind)
{
    TempFolder folder;
    UniqueGWorld world = makeWorld(720, 576);
    ASSERT_TRUE(world);
    paint(world.get(), 720, 576);
    const std::string kept = folder / "kept.jpg";
    std::ofstream(kept) << "old";
    for (auto* write : {&GWorldWriteJPEGFile, &GWorldWritePICTFile}) {
        std::string error;
        {
            FileSizeLimit full(4096);
            ASSERT_TRUE(full.active());
            EXPECT_FALSE(write(world.get(), folder / "frame", &error));
            EXPECT_FALSE(write(world.get(), kept, &error));
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(folder.list(), std::vector<std::string>{"kept.jpg"});
        const std::vector<uint8_t> old = readAll(kept);
        EXPECT_EQ(std::string(old.begin(), old.end()), "old");
    }
}

} // namespace

namespace {

// Odd places to save to. A read-only folder, or a file in place of the
// folder, fails with a reason and leaves
// nothing; a named pipe at the path is replaced by the picture's file
// rather than waited on for a reader; a link to a file writes the file it
// names and stays a link.
TEST(ImageFile, OddPlacesToSaveTo)
{
    UniqueGWorld world = makeWorld(64, 48);
    ASSERT_TRUE(world);
    paint(world.get(), 64, 48);
    for (auto* write : {&GWorldWriteJPEGFile, &GWorldWritePICTFile}) {
        {
            TempFolder folder;
            const std::string shut = folder / "shut";
            ASSERT_EQ(::mkdir(shut.c_str(), 0555), 0);
            std::string error;
            if (::access(shut.c_str(), W_OK) != 0) { // root writes anywhere
                EXPECT_FALSE(write(world.get(), shut + "/frame", &error));
                EXPECT_FALSE(error.empty());
            }
            ::chmod(shut.c_str(), 0755);
            if (!error.empty()) {
                std::vector<std::string> inside;
                for (const auto& entry : std::filesystem::directory_iterator(shut))
                    inside.push_back(entry.path().filename().string());
                EXPECT_TRUE(inside.empty());
            }
        }
        {
            // A folder that is a file: fails for every user, root too.
            TempFolder folder;
            const std::string file = folder / "file";
            std::ofstream(file) << "old";
            std::string error;
            EXPECT_FALSE(write(world.get(), file + "/frame", &error));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(folder.list(), std::vector<std::string>{"file"});
        }
        {
            TempFolder folder;
            const std::string pipe = folder / "pipe";
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
            std::string error;
            EXPECT_TRUE(write(world.get(), pipe, &error)) << error;
            EXPECT_TRUE(std::filesystem::is_regular_file(pipe));
            EXPECT_GT(readAll(pipe).size(), 100u);
        }
        {
            TempFolder folder;
            const std::string target = folder / "target";
            const std::string link = folder / "link";
            std::ofstream(target) << "old";
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
            std::string error;
            EXPECT_TRUE(write(world.get(), link, &error)) << error;
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_GT(readAll(target).size(), 100u);
        }
    }
}

} // namespace
