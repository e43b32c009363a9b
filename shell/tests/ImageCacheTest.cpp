// The image cache and the image utilities: keys and removal, archives that
// round-trip and that plistutil reads, damaged or hostile caches that read
// as empty ones, and the byte order between offscreen worlds and bitmaps.
#include "platform/gfx/GWorld.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "shell/FlexibleImageCache.h"
#include "shell/KXImageUtil.h"
#include "shell/KXShellServices.h"
#include "shell/KXThumbUtil.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKServiceRegistry.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "shell/tests/ShellTestSupport.h"
#include "testsupport/FileBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

namespace {

using ShellTest::S;
namespace fs = std::filesystem;

// The word reads as alpha, red, green, blue from the high byte down, and the rows are packed at
// four bytes a pixel.
LMRef<LMImage> solidImage(uint32_t word, int32_t width, int32_t height)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), word);
    return LMImage::imageWithPixels(pixels.data(), width, height, static_cast<size_t>(width) * 4);
}

// Rect takes top, left, bottom, right, so the height comes before the width. The check is EXPECT
// because a fatal assertion cannot be used in a function that returns a value. The caller owns the
// world through the returned holder.
UniqueGWorld world(int16_t width, int16_t height)
{
    Rect bounds{0, 0, height, width};
    GWorldPtr made = nullptr;
    EXPECT_EQ(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(made);
}

// Steps by the pixmap's own row bytes, because a row may be longer than width times four. The row
// is not checked against the bounds, so callers must stay inside the world.
uint32_t* worldRow(GWorldPtr w, int row)
{
    PixMapHandle pm = GetGWorldPixMap(w);
    return reinterpret_cast<uint32_t*>(GetPixBaseAddr(pm) + static_cast<size_t>(row) * GetPixRowBytes(pm));
}

// The pointer is borrowed from the image and holds only while the image keeps that representation.
// An image without a bitmap gives null, so callers assert on it before reading.
const LMBitmapImageRep* firstBitmap(const LMImage* image)
{
    for (const LMRef<LMImageRep>& rep : image->representations())
        if (auto* bitmap = LMCast<LMBitmapImageRep>(rep.get()))
            return bitmap;
    return nullptr;
}

class ImageCache : public ::testing::Test {
protected:
    // Runs once before the first test of a suite, so the application object exists before any
    // image is made or drawn.
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    // The fixture is built anew for each test, so the folder is asked for again each time.
    fs::path folder = ShellTest::freshFolder("image-cache");
};

TEST_F(ImageCache, KeysRemovalAndClearing)
{
    auto cache = FlexibleImageCache::flexibleImageCache();
    EXPECT_EQ(cache->version(), 0);
    LMRef<LMImage> a = solidImage(0xFFFF0000u, 4, 3), b = solidImage(0xFF00FF00u, 4, 3);
    // A null image and an empty key are both ignored, so the count stays at zero.
    cache->setImageForString(nullptr, "x");
    cache->setImageForString(a.get(), std::string_view());
    EXPECT_EQ(cache->count(), 0u);

    auto one = LMNumber::numberWithInt(1), two = LMNumber::numberWithInt(2);
    cache->setImageForNumber(a.get(), one.get());
    cache->setImageForNumbers(a.get(), one.get(), two.get());
    cache->setImageForString(b.get(), "17,250");
    // Number keys turn into text: 1 is found under "1", and the pair 1 and 2 under "1,2". Callers
    // may therefore mix the number and string methods for the same entry.
    EXPECT_EQ(cache->imageForString("1"), a.get());
    EXPECT_EQ(cache->imageForString("1,2"), a.get());
    EXPECT_EQ(cache->imageForNumbers(one.get(), two.get()), a.get());
    EXPECT_EQ(cache->count(), 3u);
    // Three keys hold two images, because the set counts an image once however many keys lead to
    // it.
    EXPECT_EQ(cache->setOfAllImages().size(), 2u);

    // Removal goes by image, not by key, so both "1" and "1,2" disappear and only "17,250" is
    // left.
    cache->removeImage(a.get());
    EXPECT_EQ(cache->count(), 1u);
    EXPECT_EQ(cache->imageForNumber(one.get()), nullptr);
    cache->setVersion(2);
    // Clearing drops the entries but keeps the version set before it.
    cache->clearContents();
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_EQ(cache->version(), 2);
}

TEST_F(ImageCache, ArchiveRoundTripsAndPlistutilReadsIt)
{
    auto cache = FlexibleImageCache::flexibleImageCache();
    cache->setVersion(2);
    // The alpha is below full on purpose: colour bytes changed by the alpha on the way through the
    // archive would show in the pixel check after reading.
    LMRef<LMImage> thumb = solidImage(0x80102030u, 120, 90);
    cache->setImageForString(thumb.get(), "17,250");
    cache->setImageForString(thumb.get(), "17,251");
    cache->setImageForString(solidImage(0xFF445566u, 80, 60).get(), "3");
    const fs::path file = folder / "Thumbnails.plist";
    ASSERT_TRUE(cache->saveToFile(file));
    // A binary property list begins with these eight bytes, so this shows the format that was
    // written and not just that a file exists.
    EXPECT_EQ(torvel::testsupport::ReadFileText(file.string()).substr(0, 8), "bplist00");

    auto back = FlexibleImageCache::flexibleImageCacheFromFile(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->version(), 2);
    EXPECT_EQ(back->count(), 3u);
    LMImage* read = back->imageForString("17,250");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), LMMakeSize(120, 90));
    EXPECT_EQ(read->pixelAt(5, 5), 0x80102030u);
    // The last pixel of the 80 × 60 image, which would be wrong if rows were cut or shifted.
    EXPECT_EQ(back->imageForString("3")->pixelAt(79, 59), 0xFF445566u);

    // An archive another writer made (Python's plistlib, the fuzzer's seed) reads too.
    auto seeded = FlexibleImageCache::flexibleImageCacheFromFile(fs::path(TORVEL_SHELL_SOURCE_ROOT) /
                                                                 "shell/fuzz/thumbnail-cache-corpus/two-thumbnails.bplist");
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->count(), 2u);
    EXPECT_EQ(seeded->version(), 2);
    ASSERT_TRUE(seeded->imageForString("17,250"));
    EXPECT_EQ(seeded->imageForString("17,250")->pixelAt(0, 0), 0xFFFF0000u);

    // An independent reader converts the file to XML on standard output. The tool must be
    // installed where the test runs, or the status check fails.
    const auto xml = ShellTest::RunTool({"plistutil", "-i", file.string(), "-o", "-"});
    ASSERT_EQ(xml.status, 0) << xml.err;
    for (const char* text : {"FlexibleImageCache", "FlexibleImageCache_version", "FlexibleImageCache_dict", "17,251"})
        EXPECT_NE(xml.out.find(text), std::string::npos) << text;
}

// A root object of another class, written by the archiver.
class Stranger : public LMObject, public LMCoding {
public:
    // The archive names the class by this text, so the file claims to hold a cache although the
    // object written is a Stranger.
    std::string classNameForArchiving() const override { return mName; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override
    {
        // The version is not zero, so a version of 0 after reading shows that nothing of the
        // refused file was kept.
        coder.encodeInt32(2, "FlexibleImageCache_version");
        coder.encodeObject(mDict.get(), "FlexibleImageCache_dict");
        for (const auto& [key, value] : mExtra)
            coder.encodeObject(value.get(), key);
    }
    std::string mName = "FlexibleImageCache";
    LMRef<LMMutableDictionary> mDict = LMMutableDictionary::dictionary();
    // Further top-level keys, written after the two that the cache knows.
    std::map<std::string, LMRef<LMObject>> mExtra;
};

TEST_F(ImageCache, DamagedOrHostileCachesReadAsEmpty)
{
    // Only a missing file gives null. A file that exists but cannot be used gives an empty cache
    // in the cases below.
    EXPECT_FALSE(FlexibleImageCache::flexibleImageCacheFromFile(folder / "missing.plist"));

    struct Case {
        const char* name;
        std::function<void(Stranger&)> make;
    };
    const Case cases[] = {
        {"another root class", [](Stranger& s) { s.mName = "LMShellScript"; }},
        {"a value that is no image", [](Stranger& s) { s.mDict->setObject(S("text"), "1"); }},
        {"a nested cache", [](Stranger& s) {
             // The inner object also carries the cache's class name, so it is a class the reader
             // knows, but in a place where an image belongs.
             auto inner = LMMake<Stranger>();
             s.mDict->setObject(inner, "1");
         }},
        {"a key of its own", [](Stranger& s) { s.mExtra["FlexibleImageCache_script"] = S("rm -rf"); }},
        {"a huge image", [](Stranger& s) { s.mDict->setObject(solidImage(0xFF000000u, 2000, 4), "1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stranger = LMMake<Stranger>();
        // A good image goes in first. A count of 0 then shows that one bad part refuses the whole
        // cache, not just its own entry.
        stranger->mDict->setObject(solidImage(0xFF000000u, 8, 8), "0");
        c.make(*stranger);
        // The cases share one file name, so each archive has to replace the one before it.
        const fs::path file = folder / "hostile.plist";
        ASSERT_TRUE(LMKeyedArchiver::archiveRootObject(stranger.get(), file, LMPropertyList::Format::Binary));
        auto cache = FlexibleImageCache::flexibleImageCacheFromFile(file);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->count(), 0u);
        EXPECT_EQ(cache->version(), 0);
    }
    // The same shape with a well-formed image reads (the cases above fail
    // for their own reasons, not the archive's shape).
    auto fine = LMMake<Stranger>();
    fine->mDict->setObject(solidImage(0xFF000000u, 8, 8), "0");
    ASSERT_TRUE(LMKeyedArchiver::archiveRootObject(fine.get(), folder / "fine.plist", LMPropertyList::Format::Binary));
    EXPECT_EQ(FlexibleImageCache::flexibleImageCacheFromFile(folder / "fine.plist")->count(), 1u);

    // Bytes that are no archive, and a cut archive.
    torvel::testsupport::WriteFileText((folder / "garbage.plist").string(), "bplist00 this is not one");
    EXPECT_EQ(FlexibleImageCache::flexibleImageCacheFromFile(folder / "garbage.plist")->count(), 0u);
    std::string whole = torvel::testsupport::ReadFileText((folder / "fine.plist").string());
    // The trailer of a binary property list stands at its end, so half a file keeps the right
    // first bytes but loses the way to its objects.
    torvel::testsupport::WriteFileText((folder / "cut.plist").string(), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(FlexibleImageCache::flexibleImageCacheFromFile(folder / "cut.plist")->count(), 0u);
}

// Caches written by another program (Python's plistlib), as a damaged or
// hostile project package could hold them: only the cache as this class
// writes it reads, and every other shape gives an empty cache.
TEST_F(ImageCache, ForeignArchivesReadOnlyInTheirOwnShape)
{
    // The script builds small PNG files by hand, with chunk lengths and checksums, so that a
    // header can claim 60000 × 60000 over a body of one byte. The good file mixes real and
    // whole-number sizes and both must read. The others each carry one fault, such as a size that
    // is not a number, a version of 2 to the power 40, or lists nested 300 deep under an extra
    // key.
    const char* script = R"PY(
import plistlib, struct, sys, zlib
def png(w, h, body=None):
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    if body is None:
        body = zlib.compress(b''.join(b'\x00' + b'\x10\x20\x30\xff' * w for _ in range(h)))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', body) + chunk(b'IEND', b''))
def image(data, w, h): return {'$class': 'LMImage', 'LMImagePNG': data, 'LMImageWidth': w, 'LMImageHeight': h}
def cache(d, version=2, cls='FlexibleImageCache', extra={}):
    root = dict({'$class': cls, 'FlexibleImageCache_version': version,
                 'FlexibleImageCache_dict': {'$class': 'LMDictionary', 'LMDictionaryValues': d}}, **extra)
    return {'$archiver': 'LMKeyedArchiver', '$version': 1, '$top': {'root': root}}
deep = 'x'
for i in range(300): deep = [deep]
cases = {
    'good': cache({'17,250': image(png(4, 3), 4.0, 3.0), '3': image(png(2, 2), 2, 2)}, version=-7),
    'other-class': cache({'1': image(png(4, 3), 4, 3)}, cls='LMShellScript'),
    'huge-png-header': cache({'1': image(png(60000, 60000, b'x'), 100, 100)}),
    'huge-size': cache({'1': image(png(4, 3), 1e9, 1e9)}),
    'nan-size': cache({'1': image(png(4, 3), float('nan'), 3)}),
    'version-past-32-bits': cache({'1': image(png(4, 3), 4, 3)}, version=2**40),
    'not-png': cache({'1': image(b'GIF89a\x01\x00\x01\x00', 4, 3)}),
    'dictionary-in-dictionary': cache({'1': {'$class': 'LMDictionary', 'LMDictionaryValues': {'a': image(png(4, 3), 4, 3)}}}),
    'deep-extra-key': cache({'1': image(png(4, 3), 4, 3)}, extra={'FlexibleImageCache_x': deep}),
    'root-is-an-image': {'$archiver': 'LMKeyedArchiver', '$version': 1, '$top': {'root': image(png(4, 3), 4, 3)}},
}
for name, value in cases.items():
    with open(sys.argv[1] + '/' + name + '.bplist', 'wb') as out:
        plistlib.dump(value, out, fmt=plistlib.FMT_BINARY)
)PY";
    // With -c the first argument after the script is sys.argv[1], the folder the files go into. A
    // failed script stops the test here, before missing files could be taken for refused ones.
    const auto made = ShellTest::RunTool({"python3", "-c", script, folder.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    auto good = FlexibleImageCache::flexibleImageCacheFromFile(folder / "good.bplist");
    ASSERT_TRUE(good);
    // Negative versions are kept, so the version is read as a signed number.
    EXPECT_EQ(good->version(), -7);
    ASSERT_EQ(good->count(), 2u);
    ASSERT_TRUE(good->imageForString("17,250"));
    EXPECT_EQ(good->imageForString("17,250")->size(), LMMakeSize(4, 3));
    // The PNG holds the bytes 10 20 30 FF as red, green, blue, alpha, which make the word
    // 0xFF102030. Pixel (3, 2) is the last one of the 4 × 3 image.
    EXPECT_EQ(good->imageForString("17,250")->pixelAt(3, 2), 0xFF102030u);

    for (const char* name : {"other-class", "huge-png-header", "huge-size", "nan-size", "version-past-32-bits",
                             "not-png", "dictionary-in-dictionary", "deep-extra-key", "root-is-an-image"}) {
        SCOPED_TRACE(name);
        auto cache = FlexibleImageCache::flexibleImageCacheFromFile(folder / (std::string(name) + ".bplist"));
        // A refused file still gives an object, so callers can use the result without a null check
        // once the file exists.
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->count(), 0u);
        EXPECT_EQ(cache->version(), 0);
    }
}

TEST_F(ImageCache, WorldToImageKeepsComponentOrderAndFlips)
{
    // All sixteen bytes differ, so a swapped component, pixel or row cannot pass unnoticed.
    UniqueGWorld w = world(2, 2);
    worldRow(w.get(), 0)[0] = 0x11223344u;
    worldRow(w.get(), 0)[1] = 0x55667788u;
    worldRow(w.get(), 1)[0] = 0x99AABBCCu;
    worldRow(w.get(), 1)[1] = 0xDDEEFF00u;

    LMRef<LMImage> withAlpha = KXImageFromGWorld(w.get());
    ASSERT_TRUE(withAlpha);
    const LMBitmapImageRep* rgba = firstBitmap(withAlpha.get());
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->samplesPerPixel(), 4);
    EXPECT_EQ(rgba->bytesPerRow(), 8);
    // The world's words hold alpha first and the bitmap holds it last: 0x11223344 becomes 22 33 44
    // 11.
    const uint8_t expectedRGBA[] = {0x22, 0x33, 0x44, 0x11, 0x66, 0x77, 0x88, 0x55};
    EXPECT_EQ(std::memcmp(rgba->bitmapData(), expectedRGBA, 8), 0);
    EXPECT_EQ(withAlpha->pixelAt(1, 0), 0x55667788u);

    // The second argument asks for alpha and the third for flipping. Without alpha a pixel takes
    // three bytes, so a row of two takes six with no padding.
    LMRef<LMImage> flipped = KXImageFromGWorldWithOptions(w.get(), false, true);
    const LMBitmapImageRep* rgb = firstBitmap(flipped.get());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->samplesPerPixel(), 3);
    EXPECT_EQ(rgb->bytesPerRow(), 6);
    // The world's lower row comes first, and the first byte of each word, the alpha, is gone.
    const uint8_t expectedRGB[] = {0xAA, 0xBB, 0xCC, 0xEE, 0xFF, 0x00, 0x22, 0x33, 0x44, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(rgb->bitmapData(), expectedRGB, 12), 0);
    EXPECT_EQ(flipped->pixelAt(0, 1), 0xFF223344u) << "no alpha: opaque";
    EXPECT_FALSE(KXImageFromGWorld(nullptr));
}

TEST_F(ImageCache, BitmapToWorldOnBothLayoutsAndOnlyWhereBothReach)
{
    UniqueGWorld source = world(3, 2);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x)
            worldRow(source.get(), row)[x] = 0x80000000u | static_cast<uint32_t>(row * 0x100 + x * 0x10101);
    // Alpha 0x80 must survive the RGBA path, while the RGB path has nowhere to keep it and the
    // world gets 0xFF. The pixel at row 1, x 2 is 0x80020302 and comes back as that word or as
    // 0xFF020302.
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        LMRef<LMImage> image = KXImageFromGWorldWithOptions(source.get(), alpha, false);
        UniqueGWorld target = world(3, 2);
        KXCopyImageToGWorld(image.get(), target.get());
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 3; ++x) {
                const uint32_t was = worldRow(source.get(), row)[x];
                EXPECT_EQ(worldRow(target.get(), row)[x], alpha ? was : (was | 0xFF000000u)) << row << "," << x;
            }
    }
    // A larger bitmap goes only into the world's own pixels, a smaller one
    // only over its own part.
    auto big = LMBitmapImageRep::bitmapWithPlanes(64, 64, 8, 4, true, false, LMDeviceRGBColorSpaceName, 0, 32);
    // The bitmap's own row bytes are used for the size, since 0 was passed for them when it was
    // made.
    std::memset(big->bitmapData(), 0xAB, static_cast<size_t>(big->bytesPerRow()) * 64);
    UniqueGWorld small = world(2, 1);
    // The 64 × 64 bitmap must be cut to the 2 × 1 world, as copying by the bitmap's size would
    // write past the world's pixels.
    KXCopyBitmapToGWorld(big.get(), small.get());
    EXPECT_EQ(worldRow(small.get(), 0)[1], 0xABABABABu);
    auto tiny = LMBitmapImageRep::bitmapWithPlanes(1, 1, 8, 3, false, false, LMDeviceRGBColorSpaceName, 0, 24);
    tiny->bitmapData()[0] = 0x10;
    UniqueGWorld wide = world(4, 4);
    KXCopyBitmapToGWorld(tiny.get(), wide.get());
    // One RGB pixel with red 0x10 lands with full alpha. The neighbours to the right and below
    // must keep the zero of a new world.
    EXPECT_EQ(worldRow(wide.get(), 0)[0], 0xFF100000u);
    EXPECT_EQ(worldRow(wide.get(), 0)[1], 0u);
    EXPECT_EQ(worldRow(wide.get(), 1)[0], 0u);

    // Other layouts leave the world alone.
    for (auto other : {LMBitmapImageRep::bitmapWithPlanes(2, 1, 16, 4, true, false, LMDeviceRGBColorSpaceName, 0, 0),
                       LMBitmapImageRep::bitmapWithPlanes(2, 1, 8, 2, true, false, LMDeviceWhiteColorSpaceName, 0, 0)}) {
        ASSERT_TRUE(other);
        // The bitmap is filled with something other than zero, so that even a partial copy would
        // show in the world.
        std::memset(other->bitmapData(), 0x7F, static_cast<size_t>(other->bytesPerRow()));
        UniqueGWorld untouched = world(2, 1);
        KXCopyBitmapToGWorld(other.get(), untouched.get());
        EXPECT_EQ(worldRow(untouched.get(), 0)[0], 0u);
    }
}

TEST_F(ImageCache, FlippingAndCacheMode)
{
    LMRef<LMImage> image = solidImage(0xFF000000u, 2, 2);
    KXImageUtil::setFlipped(true, image.get(), true);
    EXPECT_TRUE(image->isFlipped());
    // Flipping through the utility also turned the image's caching off, which the plain setter
    // further down is not asked to do.
    EXPECT_EQ(image->cacheMode(), LMImageCacheNever);
    KXImageUtil::setFlipped(false, image.get(), true);
    EXPECT_FALSE(image->isFlipped());

    // A flipped image draws its top row at the bottom.
    std::vector<uint32_t> twoRows = {0xFFFF0000u, 0xFF0000FFu}; // top red, bottom blue
    LMRef<LMImage> striped = LMImage::imageWithPixels(twoRows.data(), 1, 2, 4);
    // The flip changes how the image is drawn, so it is seen by drawing into a second image and
    // reading that one's pixels.
    striped->setFlipped(true);
    LMRef<LMImage> into = LMImage::imageWithSize(LMMakeSize(1, 2));
    into->lockFocus();
    striped->drawInRect(LMMakeRect(0, 0, 1, 2), LMZeroRect, LMCompositeCopy, 1.0f);
    into->unlockFocus();
    EXPECT_EQ(into->pixelAt(0, 0), 0xFF0000FFu);
    EXPECT_EQ(into->pixelAt(0, 1), 0xFFFF0000u);
}

// The clips' thumbnail cache as the core asks it after an edit: keyed by the
// signed unique ID and the media frame, found only under that very frame.
TEST_F(ImageCache, ClipThumbnailsAreFoundUnderTheirIdAndFrame)
{
    // The cache is shared by the whole process. Null drops what an earlier test left in it.
    KXSetThumbnailCache(nullptr);
    _RKClip record{};
    _RKClip* clip = &record;
    clip->uniqueID = 17;
    EXPECT_EQ(KXThumbnailCacheKey(clip, 250), "17,250");
    // The unique ID is an unsigned field but is written into the key as a signed number, so all
    // bits set reads as -1.
    clip->uniqueID = ~uint64_t{0};
    EXPECT_EQ(KXThumbnailCacheKey(clip, -3), "-1,-3");
    clip->uniqueID = 17;

    KXShellServices shell;
    EXPECT_FALSE(shell.KXRestoreClipThumbnail(clip, 250));
    KXThumbnailCache()->setImageForString(solidImage(0xff00ff00u, 8, 6).get(), "17,250");
    // No cells are installed in this fixture, so true means that the cache holds a picture under
    // the key, not that a cell now shows it.
    EXPECT_TRUE(shell.KXRestoreClipThumbnail(clip, 250));
    EXPECT_FALSE(shell.KXRestoreClipThumbnail(clip, 251));
    EXPECT_FALSE(shell.KXRestoreClipThumbnail(nullptr, 250));
    // Without cells (a program that shows none) what a paste asks of its
    // new clips still answers (it failed the paste).
    EXPECT_FALSE(shell.KXClipHasThumbnail(clip));
    EXPECT_NO_THROW(shell.KXMakeClipThumbnailFromPoster(clip));
    EXPECT_NO_THROW(shell.KXForgetClipThumbnail(clip));

    // A cache made the shared one answers; clearing it leaves a new empty one.
    auto other = FlexibleImageCache::flexibleImageCache();
    other->setImageForString(solidImage(0xff0000ffu, 8, 6).get(), "17,9");
    KXSetThumbnailCache(other.get());
    EXPECT_TRUE(shell.KXRestoreClipThumbnail(clip, 9));
    // The cache is replaced and not merged: "17,250" belonged to the one before.
    EXPECT_FALSE(shell.KXRestoreClipThumbnail(clip, 250));
    KXSetThumbnailCache(nullptr);
    EXPECT_FALSE(shell.KXRestoreClipThumbnail(clip, 9));
}

// Clip cells as the thumbnail functions see them: a clip's record holds its
// cell once the repository made it; transitions' cells are no video cells.
class CellsDouble : public KXThumbnailCells {
public:
    struct Cell {
        bool video = true;
        LMRef<LMImage> thumb;
    };
    // Keyed by the record's address, so a record must stay where it is while its cell matters, and
    // a new record at the same address finds the old cell.
    std::map<_RKClip*, Cell> cells;
    // Holds a time for each picture handed out. Requests that throw or find no movie add nothing.
    std::vector<int32_t> posterTimes;
    uint32_t posterColour = 0xff204080u;
    bool moviePresent = true;
    // A clip whose media fails as its poster is asked for.
    _RKClip* failing = nullptr;

    // Without makeCell, a record that holds no cell yet gives null and nothing is created. The
    // pointer stays good as more clips are added, since a map does not move its elements.
    Cell* cell(_RKClip* clip, bool makeCell)
    {
        if (!clip || (!makeCell && !clip->clipCell))
            return nullptr;
        // The value only has to be non-null. It points at the clip record and not at an LMObject,
        // so nothing may call through it or release it.
        clip->clipCell = reinterpret_cast<LMObject*>(clip); // marks the record as holding one
        Cell& made = cells[clip];
        // Set again at each call, so a test may change a record's kind after making it.
        made.video = clip->kind != kRKTransitionClip;
        return &made;
    }
    bool hasVideoClipCell(_RKClip* clip, bool makeCell) override
    {
        Cell* c = cell(clip, makeCell);
        return c && c->video;
    }
    LMImage* cellThumbnail(_RKClip* clip, bool makeCell) override
    {
        Cell* c = cell(clip, makeCell);
        return c && c->video ? c->thumb.get() : nullptr;
    }
    void setCellThumbnail(_RKClip* clip, LMImage* image) override
    {
        // Setting makes the cell if there is none, but a transition's cell drops the image.
        if (Cell* c = cell(clip, true); c && c->video)
            c->thumb = image;
    }
    LMRef<LMImage> cellMoviePoster(_RKClip* clip, int32_t posterTime, LMSize size) override
    {
        // The test for a null clip matters: moviePoster passes null, and failing is null by
        // default. The throw comes before the time is recorded.
        if (clip && clip == failing)
            throw RKException{-43, "media file missing", "test", __FILE__, __LINE__, nullptr, 0, 0, kRKMissingMediaFileFailure};
        if (!moviePresent)
            return nullptr;
        posterTimes.push_back(posterTime);
        return solidImage(posterColour, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
    }
    LMRef<LMImage> moviePoster(Movie, int32_t posterTime, LMSize size) override
    {
        return cellMoviePoster(nullptr, posterTime, size);
    }
};

class ClipThumbnails : public ImageCache {
protected:
    void SetUp() override
    {
        // The cache and the cells live outside the fixture, so each test starts by replacing both.
        KXSetThumbnailCache(nullptr);
        KXInstallThumbnailCells(&cells);
    }
    void TearDown() override
    {
        // The cells are a member of this fixture and must be uninstalled before it is destroyed.
        KXInstallThumbnailCells(nullptr);
        KXSetThumbnailCache(nullptr);
        RKSetProjectOpen(0);
        _RKProject* project = RKGetProject();
        // The lists point at records local to the test body, which are already gone when this
        // runs. They are cleared without being followed, so the next test meets no dangling clip.
        project->timelineClips = project->shelfClips = project->videoTrashClips = nullptr;
    }
    static _RKClip clip(uint64_t id, int64_t in, int64_t out, int32_t thumb = 0)
    {
        // Fields not set here are zero, so the clip holds no cell, has no next clip and plays
        // forwards.
        _RKClip made{};
        made.uniqueID = id;
        made.kind = kRKFileClip;
        made.inPoint = in;
        made.outPoint = out;
        made.thumb = thumb;
        return made;
    }
    CellsDouble cells;
};

TEST_F(ClipThumbnails, PosterFrameFollowsKindDirectionAndOffset)
{
    struct Case {
        const char* what;
        RKClipKind kind;
        uint32_t flags;
        bool reversed;
        int64_t in, out;
        int32_t thumb;
        // The expected frame: 100 + 17 = 117 for a file clip, and 200 - 1 = 199 backwards, where
        // the offset plays no part. A plain black clip and a still give 0, but the full-colour
        // flag makes a black clip count again: 100 + 3 = 103. The sum -40 + 5 = -35 is raised to
        // 0.
        int32_t frame;
    } cases[] = {
        {"in point plus offset", kRKFileClip, 0, false, 100, 200, 17, 117},
        {"backwards: out point minus 1", kRKFileClip, 0, true, 100, 200, 17, 199},
        {"black clip", kRKBlackClip, 0, false, 100, 200, 17, 0},
        {"colour clip", kRKBlackClip, kRKClipIsFullColorClip, false, 100, 200, 3, 103},
        {"still", kRKStillClip, 0, false, 100, 200, 17, 0},
        {"negative in point", kRKFileClip, 0, false, -40, 20, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RKClip record = clip(17, c.in, c.out, c.thumb);
        record.kind = c.kind;
        record.clipFlags = c.flags;
        record.reverseDirection = c.reversed;
        EXPECT_EQ(KXPosterThumbnailFrame(&record), c.frame);
        cells.posterTimes.clear();
        KXMakeClipThumbnailFromPoster(&record);
        // The poster time is the frame times 100, so frame 117 asks for 11700. The list was
        // cleared above because the cells outlive each turn of the loop.
        ASSERT_EQ(cells.posterTimes, std::vector<int32_t>{c.frame * 100});
        // The picture is the cell's and the cache's, under the shown frame.
        EXPECT_EQ(KXThumbnailCache()->imageForString(KXThumbnailCacheKey(&record, c.frame)),
                  cells.cells[&record].thumb.get());
        EXPECT_TRUE(KXClipHasThumbnail(&record));
        // A cell with a thumbnail is left alone.
        KXMakeClipThumbnailFromPoster(&record);
        EXPECT_EQ(cells.posterTimes.size(), 1u);
        // The next turn's record may lie at the same address and would find this cell again. With
        // its picture still there, no new poster would be asked for.
        KXForgetClipThumbnail(&record);
    }
}

TEST_F(ClipThumbnails, CellsRestoreCacheAndForget)
{
    // The shown frame is 100 + 150 = 250, which is the frame the cache key uses below.
    _RKClip a = clip(17, 100, 400, 150);
    // No movie, no picture: nothing is cached and the cell stays empty.
    cells.moviePresent = false;
    KXMakeClipThumbnailFromPoster(&a);
    EXPECT_FALSE(KXClipHasThumbnail(&a));
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    cells.moviePresent = true;

    KXMakeClipThumbnailFromPoster(&a);
    // A reference of its own keeps the image alive, so the pointer comparison after the cell is
    // emptied is a fair one.
    LMRef<LMImage> shown(cells.cells[&a].thumb.get());
    ASSERT_TRUE(shown);
    // Captured frames are cached from the record's own cell under a second key.
    KXCacheClipThumbnail(&a, 260);
    // One image under two keys, "17,250" from the poster and "17,260" from the call above.
    EXPECT_EQ(KXThumbnailCache()->count(), 2u);

    // A trim that moves the shown frame misses; the same frame is found again
    // and becomes the cell's picture.
    cells.cells[&a].thumb = nullptr;
    EXPECT_FALSE(KXRestoreClipThumbnail(&a, 251));
    EXPECT_FALSE(KXClipHasThumbnail(&a));
    EXPECT_TRUE(KXRestoreClipThumbnail(&a, 250));
    EXPECT_EQ(cells.cells[&a].thumb.get(), shown.get());

    // Forgetting takes the image away under both keys, and off the cell.
    KXForgetClipThumbnail(&a);
    EXPECT_EQ(KXThumbnailCache()->count(), 0u);
    EXPECT_FALSE(KXClipHasThumbnail(&a));

    // A transition's cell holds no thumbnail: a found picture is not shown.
    _RKClip t = clip(18, 0, 30);
    t.kind = kRKTransitionClip;
    KXThumbnailCache()->setImageForString(solidImage(0xff00ff00u, 8, 6).get(), "18,0");
    // The result tells that the cache had the picture. Whether the cell took it is a separate
    // question, answered by the next check.
    EXPECT_TRUE(KXRestoreClipThumbnail(&t, 0));
    EXPECT_FALSE(KXClipHasThumbnail(&t));
    KXMakeClipThumbnailFromPoster(&t);
    // Still the single poster made for the first clip: a transition asks for none, and the attempt
    // without a movie was not recorded.
    EXPECT_TRUE(cells.posterTimes.size() == 1u);
}

TEST_F(ClipThumbnails, SavePurgesWhatNoCellShowsAndReadsBackThePixels)
{
    // The shown frames are 10, 20, 30 and 40, so the keys are "1,10" to "4,40". The last clip is
    // put in none of the project's lists.
    _RKClip timeline = clip(1, 0, 100, 10), shelf = clip(2, 0, 100, 20), trashed = clip(3, 0, 100, 30),
            deleted = clip(4, 0, 100, 40);
    _RKProject* project = RKGetProject();
    project->timelineClips = &timeline;
    project->shelfClips = &shelf;
    project->videoTrashClips = &trashed;
    RKSetProjectOpen(1);
    for (_RKClip* c : {&timeline, &shelf, &trashed, &deleted}) {
        // Each clip gets its own blue, 2 × 0x3f = 0x7e for the shelf clip, so a picture read back
        // under the wrong key would show.
        cells.posterColour = 0xff000000u | (static_cast<uint32_t>(c->uniqueID) * 0x3f);
        KXMakeClipThumbnailFromPoster(c);
    }
    // An old picture of the timeline clip, no longer shown after a trim.
    KXThumbnailCache()->setImageForString(solidImage(0xffffffffu, 4, 3).get(), "1,3");
    // Four posters and the old picture make five. The purge should take the old one and the
    // deleted clip's.
    ASSERT_EQ(KXThumbnailCache()->count(), 5u);

    KXPurgeUnusedThumbnails();
    EXPECT_EQ(KXThumbnailCache()->count(), 3u);
    // Clips in the video trash still count as users of their pictures, just as those on the
    // timeline and the shelf do.
    EXPECT_TRUE(KXThumbnailCache()->imageForString("3,30"));
    EXPECT_FALSE(KXThumbnailCache()->imageForString("4,40"));
    EXPECT_FALSE(KXThumbnailCache()->imageForString("1,3"));

    // Saved through a cache file and read back: version 2, the same pixels.
    auto saved = folder / "Thumbnails.plist";
    KXThumbnailCache()->setVersion(kKXThumbnailCacheVersion);
    ASSERT_TRUE(KXThumbnailCache()->saveToFile(saved));
    LMRef<FlexibleImageCache> read = FlexibleImageCache::flexibleImageCacheFromFile(saved);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version(), 2);
    LMImage* back = read->imageForString("2,20");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelsWide(), 120);
    EXPECT_EQ(back->pixelsHigh(), 90);
    // The pixel is compared with the picture the cell still shows, so the purge and the saving
    // must have left that one untouched.
    EXPECT_EQ(back->pixelAt(60, 45), cells.cells[&shelf].thumb->pixelAt(60, 45));
}

TEST_F(ClipThumbnails, PreloadGoesOnPastAClipWhoseMediaFails)
{
    _RKClip first = clip(1, 0, 100, 10), broken = clip(2, 0, 100, 20), last = clip(3, 0, 100, 30);
    // The failing clip stands in the middle, so that there is one clip to load before the failure
    // and one after it.
    first.next = &broken;
    broken.next = &last;
    _RKProject* project = RKGetProject();
    project->timelineClips = &first;
    RKSetProjectOpen(1);
    for (_RKClip* c : {&first, &broken, &last})
        cells.cell(c, true);
    cells.failing = &broken;
    KXShellServices shell;
    RKInstallShellServices(&shell);
    // The missing-file exception of the middle clip must be caught inside the preload, clip by
    // clip, or the third clip would never be reached.
    EXPECT_NO_THROW(KXPreloadProjectThumbnails());
    // The services object is local to this test, so it is uninstalled before it goes out of scope.
    RKInstallShellServices(nullptr);
    EXPECT_TRUE(KXClipHasThumbnail(&first));
    EXPECT_FALSE(KXClipHasThumbnail(&broken));
    EXPECT_TRUE(KXClipHasThumbnail(&last));
    EXPECT_TRUE(KXThumbnailCache()->imageForString("3,30"));
}

} // namespace
