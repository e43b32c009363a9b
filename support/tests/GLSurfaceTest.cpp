// The hidden OpenGL surface and text textures on Mesa without a display:
// pixels through the surface and through a texture and back, strips of long
// text, line breaking, and the library's exported names.
#include "support/GLConversions.h"
#include "support/GLHiddenSurface.h"
#include "support/GLStringTexture.h"
#include "support/RaiseUtil.h"
#include "support/SupportColors.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/TextLayout.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Format and type for reading textures back: each pixel becomes one 32-bit word with alpha in the
// top byte and blue in the lowest, the same layout the tests write into 32-bit worlds.
constexpr GLenum kBGRA = 0x80E1;
constexpr GLenum kReversed8888 = 0x8367;

// Rect takes top, left, bottom, right, so height comes before width. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; a failed creation is recorded
// but does not stop the test.
UniqueGWorld worldOf(std::int16_t depth, std::int16_t width, std::int16_t height) {
    GWorldPtr world = nullptr;
    const Rect bounds{0, 0, height, width};
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0), noErr);
    return UniqueGWorld(world);
}

// Steps by the row bytes, not the width, because lines may be padded. It suits 32-bit worlds only
// and does not check x, which lets the padding test look at the column just past a world's width.
std::uint32_t& wordAt(GWorldPtr world, int x, int y) {
    PixMapHandle pm = GetGWorldPixMap(world);
    return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(pm) + y * GetPixRowBytes(pm))[x];
}

// Gives each pixel of a 64 by 32 image its own word, since x * 4 and y * 8 both fit in a byte
// there. Alpha varies too, so a transfer that drops or forces it is noticed. Pixel (1, 2) is
// 0x37041003.
std::uint32_t patternWord(int x, int y) {
    return static_cast<std::uint32_t>((0x30 + 5 * x + y) & 0xFF) << 24 | static_cast<std::uint32_t>(x * 4) << 16 |
           static_cast<std::uint32_t>(y * 8) << 8 | static_cast<std::uint32_t>((x ^ y) & 0xFF);
}

LMRef<LMString> str(const char* text) {
    return LMString::string(text);
}

// Needs a current context and leaves the texture bound. glGetTexImage writes the whole level, so
// width and height must be the texture's real size or the vector is overrun. Row length 0 packs
// the rows without gaps.
std::vector<std::uint32_t> texturePixels(std::uint32_t texture, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, kBGRA, kReversed8888, pixels.data());
    return pixels;
}

// A surface current on this thread with pixel-for-pixel projection.
class HiddenSurface : public ::testing::Test {
protected:
    void SetUp() override {
        surface = GLHiddenSurface::initWithSize(64.7f, 32.2f);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
        // null surface.
        ASSERT_TRUE(surface) << "no hidden OpenGL surface on this machine";
        glMatrixMode(GL_PROJECTION);
        // glOrtho multiplies into the current matrix, so each matrix is reset first. One unit then
        // equals one pixel of the 64 by 32 area that the tests fill and read.
        glLoadIdentity();
        glOrtho(0, 64, 0, 32, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    LMRef<GLHiddenSurface> surface;
};

TEST_F(HiddenSurface, PixelsGoThroughTheSurfaceAndComeBackUpsideDown) {
    UniqueGWorld world = worldOf(32, 64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            wordAt(world.get(), x, y) = patternWord(x, y);
    ASSERT_TRUE(surface->copyPixelsFromGWorld(world.get(), 0, 0));
    UniqueGWorld back = worldOf(32, 64, 32);
    PixMapHandle backPixels = GetGWorldPixMap(back.get());
    // Locked by the caller beforehand, so that the check after the copy shows the transfer leaves
    // an existing lock in place.
    ASSERT_TRUE(LockPixels(backPixels));
    ASSERT_TRUE(surface->copyPixelsToGWorld(back.get()));
    EXPECT_NE(GetPixelsState(backPixels) & pixelsLocked, 0u);
    // The world's first line went to the surface's bottom row, which reads
    // back as the last line.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(wordAt(back.get(), x, 31 - y), patternWord(x, y)) << x << ", " << y;
}

TEST_F(HiddenSurface, PixelsGoThroughATextureAndBackUnchanged) {
    UniqueGWorld world = worldOf(32, 64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            wordAt(world.get(), x, y) = patternWord(x, y);
    LMRef<GLStringTexture> texture = GLStringTexture::initWithImage(world.get(), {0, 0}, {64, 32});
    ASSERT_NE(texture->textureID(), 0u);
    EXPECT_FLOAT_EQ(texture->textureSize().width, 64);
    EXPECT_FLOAT_EQ(texture->stringSize().height, 32);

    // Any pixel the quad misses stays 0, a value patternWord gives for no pixel, so a gap cannot
    // pass unnoticed.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture->textureID());
    // The quad is exactly as large as the texture, so with nearest filtering each texel lands on
    // one pixel without mixing. GL_REPLACE below keeps the current colour out of the result, alpha
    // included.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    float left, top, right, bottom;
    texture->textureCoordinatesLeft(&left, &top, &right, &bottom);
    glBegin(GL_QUADS);
    // The bottom coordinate goes with y = 0, so the image stands upright on the surface. The read
    // back therefore keeps the line order, unlike the direct copy in the previous test.
    glTexCoord2f(left, bottom);
    glVertex2f(0, 0);
    glTexCoord2f(right, bottom);
    glVertex2f(64, 0);
    glTexCoord2f(right, top);
    glVertex2f(64, 32);
    glTexCoord2f(left, top);
    glVertex2f(0, 32);
    glEnd();
    glDisable(GL_TEXTURE_2D);

    UniqueGWorld back = worldOf(32, 64, 32);
    ASSERT_TRUE(surface->copyPixelsToGWorld(back.get()));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(wordAt(back.get(), x, y), patternWord(x, y)) << x << ", " << y;
}

TEST_F(HiddenSurface, TransfersRefuseWorldsTheyCannotFill) {
    EXPECT_FALSE(surface->copyPixelsToGWorld(nullptr));
    EXPECT_FALSE(surface->copyPixelsFromGWorld(nullptr, 0, 0));
    UniqueGWorld sixteen = worldOf(16, 8, 8);
    PixMapHandle pixels = GetGWorldPixMap(sixteen.get());
    EXPECT_FALSE(surface->copyPixelsToGWorld(sixteen.get()));
    // A refused transfer must not leave the world's pixels locked behind it.
    EXPECT_EQ(GetPixelsState(pixels) & pixelsLocked, 0u);
}

TEST_F(HiddenSurface, OpenGLErrorVariantsRaiseOnTheCurrentContextsError) {
    auto message = str("glTexImage2D");
    using Helper = void (*)(const LMString*);
    // Both variants must behave alike. Each is first called with no error pending, then with one.
    for (Helper helper : {RaiseIfGLErr_Private, ThrowIfGLErr_Private}) {
        EXPECT_NO_THROW(helper(message.get()));
        glEnable(0x7FFF); // not a capability: invalid enumerant
        try {
            helper(message.get());
            ADD_FAILURE() << "no exception";
        } catch (const LMException& e) {
            EXPECT_EQ(e.reason()->utf8(), "OpenGL error: invalid enumerant, glTexImage2D");
        }
        // The helper has to take the error with it; a leftover one would make the next variant's
        // no-throw check fail.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Zero, negative and enormous sizes must give an empty reference, not an exception. The fixture is
// not used, as no surface needs to be current.
TEST(GLHiddenSurfaceSizes, SizesWithoutASurfaceAnswerNil) {
    EXPECT_FALSE(GLHiddenSurface::initWithSize(0, 0));
    EXPECT_FALSE(GLHiddenSurface::initWithSize(-5, 10));
    EXPECT_FALSE(GLHiddenSurface::initWithSize(1.0e6f, 16));
}

TEST_F(HiddenSurface, LongImagesSplitIntoStripsFiveHundredTwelveHigh) {
    // 1100 rows, each row's number in its pixels: three strips.
    UniqueGWorld image = worldOf(32, 16, 1100);
    for (int y = 0; y < 1100; ++y)
        for (int x = 0; x < 16; ++x)
            wordAt(image.get(), x, y) = 0xFF000000u | static_cast<std::uint32_t>(y);
    std::vector<LMRef<GLStringTexture>> strips;
    // The offset places the image's bottom edge relative to the texture's. For the three strips it
    // is -588, -76 and 436, which brings image rows 0, 512 and 1024 to the texture's top. Only 512
    // - 436 = 76 rows remain for the last one.
    for (int i = 0; i < 3; ++i)
        strips.push_back(
            GLStringTexture::initWithImage(image.get(), {0, (i + 1) * 512.0f - 1100}, {16, 512}));
    const float heights[] = {512, 512, 76};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(strips[i]->stringSize().height, heights[i]);
        float bottom = -1;
        strips[i]->textureCoordinatesLeft(nullptr, nullptr, nullptr, &bottom);
        // The last strip uses just its upper 76 rows, so its bottom coordinate is 1 - 76 / 512,
        // about 0.852; the full strips give 0.
        EXPECT_FLOAT_EQ(bottom, 1 - heights[i] / 512);
        // Rows bottom-up: the texture's last row is the strip's top.
        const std::vector<std::uint32_t> pixels = texturePixels(strips[i]->textureID(), 16, 512);
        EXPECT_EQ(pixels[511 * 16], 0xFF000000u | static_cast<std::uint32_t>(512 * i));
        // The lowest texture row that holds image data: 0 for the full strips, 436 for the last.
        // There the expected number is 1024 + 511 - 436 = 1099, the image's final row.
        const int lowestDrawn = 512 - static_cast<int>(heights[i]);
        EXPECT_EQ(pixels[lowestDrawn * 16 + 15], 0xFF000000u | static_cast<std::uint32_t>(512 * i + 511 - lowestDrawn));
        if (lowestDrawn > 0) {
            // Below the image the texture must be fully transparent, not leftover memory.
            EXPECT_EQ(pixels[(lowestDrawn - 1) * 16], 0u);
        }
    }
    // All four results are optional; the call only has to get through with none wanted.
    strips[0]->textureCoordinatesLeft(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(HiddenSurface, LongTextBecomesStripsAndShortTextOneTexture) {
    std::string words;
    for (int i = 0; i < 90; ++i)
        words += "word ";
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.pointSize = 24;
    attributes.centered = true;
    auto text = str(words.c_str());
    // Works out the expected total height: the measured height with 30 percent added, capped at
    // 10000 and rounded up. A height of 1100 would mean three strips, the last 76 high.
    const float height = std::ceil(
        std::min(10000.0f, GLStringTexture::heightForString(text.get(), attributes, 256) * 1.3f));
    const int count = static_cast<int>(std::ceil(height / 512));
    // Guards the test itself: text that fitted one texture would leave the splitting untried.
    ASSERT_GE(count, 2);
    LMRef<LMArray> strips = GLStringTexture::textureArrayForString(text.get(), str("DejaVu Sans").get(), 24, 256);
    ASSERT_EQ(strips->count(), static_cast<std::size_t>(count));
    auto* last = static_cast<GLStringTexture*>(strips->lastObject());
    EXPECT_FLOAT_EQ(last->stringSize().height, height - (count - 1) * 512);
    EXPECT_FLOAT_EQ(last->textureSize().width, 256);
    // Counts pixels with any alpha instead of comparing shapes, because the exact glyph pixels
    // depend on the installed font and its rendering.
    int inked = 0;
    for (std::uint32_t p : texturePixels(static_cast<GLStringTexture*>(strips->firstObject())->textureID(), 256, 512))
        inked += (p >> 24) != 0;
    EXPECT_GT(inked, 100);

    // An unknown font family must still produce visible text, so this also covers the fallback.
    LMRef<GLStringTexture> hi =
        GLStringTexture::initWithString(str("Hi").get(), str("No Such Family").get(), 20, {64, 32}, true, true, true);
    EXPECT_NE(hi->textureID(), 0u);
    EXPECT_FLOAT_EQ(hi->stringSize().width, 64);
    EXPECT_GT(hi->stringSize().height, 10);
    EXPECT_NEAR(hi->verticalPortionUsed(), hi->stringSize().height / 32, 1e-6);
    // Only opaque white counts, which leaves out the softened glyph edges.
    int white = 0;
    for (std::uint32_t p : texturePixels(hi->textureID(), 64, 32))
        white += (p >> 24) == 0xFF && (p & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(white, 10);
}

// A world's lines run on past its width to a multiple of 16 bytes: only
// its own pixels are drawn (the columns beyond keep the surface's colour)
// and read, and the context's row lengths are put back.
TEST_F(HiddenSurface, TransfersMoveAWorldsWidthNotItsLinePadding) {
    // Five pixels take 20 bytes, and the line is rounded up to 32, so each line holds three words
    // of padding.
    UniqueGWorld narrow = worldOf(32, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            wordAt(narrow.get(), x, y) = 0xFFFF0000u; // opaque red
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Odd values that fit neither world stand for a caller's own settings. A transfer that relied
    // on them would misplace rows, and one that failed to restore them is caught further down.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_PACK_ROW_LENGTH, 2);
    ASSERT_TRUE(surface->copyPixelsFromGWorld(narrow.get(), 0, 0));
    UniqueGWorld back = worldOf(32, 64, 32);
    ASSERT_TRUE(surface->copyPixelsToGWorld(back.get()));
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(wordAt(back.get(), x, 31), x < 5 ? 0xFFFF0000u : 0xFF0000FFu) << x;
    GLint unpack = 0, pack = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &pack);
    EXPECT_EQ(unpack, 3);
    EXPECT_EQ(pack, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Reading into a narrow world fills its pixels and leaves its padding.
    PixMapHandle pm = GetGWorldPixMap(narrow.get());
    // Fills the padding as well as the pixels, so that a word the transfer leaves alone can be
    // recognised afterwards.
    std::memset(GetPixBaseAddr(pm), 0x5A, static_cast<std::size_t>(GetPixRowBytes(pm)) * 4);
    ASSERT_TRUE(surface->copyPixelsToGWorld(narrow.get()));
    // The last pixel of the last line comes from the red bottom row, while the first padding word
    // beside it must keep its fill.
    EXPECT_EQ(wordAt(narrow.get(), 4, 3), 0xFFFF0000u);
    EXPECT_EQ(wordAt(narrow.get(), 5, 3), 0x5A5A5A5Au);
}

// Titles wider than a world's lines (4095 pixels) still become textures, up
// to the OpenGL limit; past it the texture reports its error.
TEST_F(HiddenSurface, WideTitlesBecomeTexturesUpToTheOpenGLLimit) {
    // One width below the 4095-pixel line limit, one just above it and one far beyond.
    for (float width : {4093.0f, 4096.0f, 8192.0f}) {
        SCOPED_TRACE(width);
        LMRef<GLStringTexture> texture = GLStringTexture::initWithString(
            str("A wide title").get(), str("DejaVu Sans").get(), 48, {width, 64}, true, true, true);
        ASSERT_NE(texture->textureID(), 0u);
        EXPECT_FLOAT_EQ(texture->textureSize().width, width);
        int inked = 0;
        for (std::uint32_t p : texturePixels(texture->textureID(), static_cast<int>(width), 64))
            inked += (p >> 24) != 0;
        EXPECT_GT(inked, 200);
    }
    // One size too wide, one with no width and one with a negative height. Each must raise; the
    // check looks for the code alone, so the rest of the message may change.
    for (GLTextureSize size : {GLTextureSize{16385, 64}, GLTextureSize{0, 64}, GLTextureSize{64, -1}}) {
        SCOPED_TRACE(size.width);
        try {
            GLStringTexture::initWithString(str("x").get(), nullptr, 12, size, false, false, false);
            ADD_FAILURE() << "no exception";
        } catch (const LMException& e) {
            EXPECT_NE(e.reason()->utf8().find("Error code = -50"), std::string::npos) << e.what();
        }
    }
}

// The first line of long text is found by halving, with the same answer
// a prefix-by-prefix search gives.
TEST(GLStringTextureText, FirstLinesOfLongTextAreFoundQuickly) {
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.pointSize = 20;
    std::string words;
    while (words.size() < 100000)
        words += "wide words ";
    // Room for two word pairs and part of a fifth word, so the break must fall after the second
    // "words ". The space before the break stays in the returned line.
    const float width = TextWidthOfLine(u"wide words wide words wid", attributes);
    const std::string first = GLStringTexture::substringFromString(str(words.c_str()).get(), attributes, width)->utf8();
    EXPECT_EQ(first, "wide words wide words ");
    // With no space to break at, the word itself is cut. The two checks below pin the longest fit:
    // the cut is within the width, and one more x is not. Copying chars straight into UTF-16 works
    // because the text is ASCII.
    std::string oneWord(20000, 'x');
    const std::string cut = GLStringTexture::substringFromString(str(oneWord.c_str()).get(), attributes, width)->utf8();
    EXPECT_LE(TextWidthOfLine(std::u16string(cut.begin(), cut.end()), attributes), width);
    EXPECT_GT(TextWidthOfLine(std::u16string(cut.size() + 1, u'x'), attributes), width);
    // 16,000 characters that all fit one line: measuring every prefix took
    // seconds; the answer is the whole text.
    const std::string fits = words.substr(0, 16000);
    EXPECT_EQ(GLStringTexture::substringFromString(str(fits.c_str()).get(), attributes, 1.0e7f)->utf8(), fits);
    // A line feed ends the line even when the width has room for more, and it belongs to the line
    // it ends.
    EXPECT_EQ(GLStringTexture::substringFromString(str((fits + "\nnext").c_str()).get(), attributes, 1.0e7f)->utf8(),
              fits + "\n");
}

TEST(GLStringTextureText, LinesBreakAtLineEndsAndWords) {
    TextAttributes attributes;
    attributes.fontName = "DejaVu Sans";
    attributes.pointSize = 20;
    // Half a pixel of slack keeps rounding from pushing the third character out.
    const float threeCharacters = TextWidthOfLine(u"abc", attributes) + 0.5f;
    EXPECT_EQ(GLStringTexture::substringFromString(str("ab\ncd").get(), attributes, threeCharacters)->utf8(),
              "ab\n");
    // With no width at all the first line is empty, whereas the line splitter below still puts one
    // character on each line when nothing fits, as "WWW" at width 1 shows.
    EXPECT_EQ(GLStringTexture::substringFromString(str("ab").get(), attributes, 0)->utf8(), "");
    EXPECT_EQ(GLStringTexture::substringFromString(str("").get(), attributes, 100)->utf8(), "");

    // The expected lines have no white space at their ends, and blank lines vanish. In the "one
    // two three" case the leading spaces must go before measuring, or "two" would no longer fit on
    // the first line.
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\ncd", threeCharacters, {"ab", "cd"}},
        {"  one two three  ", TextWidthOfLine(u"one two ", attributes) + 0.5f, {"one two", "three"}},
        {"WWW", 1, {"W", "W", "W"}},
        {" \n ", 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LMRef<LMArray> lines = GLStringTexture::arrayOfSingleLineStringsFromString(str(c.text).get(), attributes,
                                                                                  c.width);
        std::vector<std::string> got;
        for (const auto& line : *lines)
            got.push_back(static_cast<LMString*>(line.get())->utf8());
        EXPECT_EQ(got, c.lines);
    }
    EXPECT_EQ(GLStringTexture::stringByTrimmingWhiteSpaceFromString(str("  \n hi there \t\n").get())->utf8(),
              "hi there");
    // One shared character is enough: "abc" does not occur in "xyzc", but both contain a c.
    EXPECT_TRUE(GLStringTexture::doesString(str("abc").get(), str("xyzc").get()));
    EXPECT_FALSE(GLStringTexture::doesString(str("abc").get(), str("xyz").get()));

    // Text size is taken to grow in proportion to point size, so one measurement at 24 is scaled
    // by the tighter ratio and rounded down. Text measuring 50 by 40 would give ratios 4 and 2.5,
    // hence 60 points.
    const TextSize2D at24 = TextMeasure(u"Hello", TextAttributes{"DejaVu Sans", 24});
    EXPECT_FLOAT_EQ(GLStringTexture::largestPointSizeForString(str("Hello").get(), str("DejaVu Sans").get(), {200, 100}),
                    std::floor(24 * std::min(200 / at24.width, 100 / at24.height)));
}

TEST(GLConversions, PowersOfTwoAndColourVectors) {
    // Zero rounds up to 1, exact powers stay as they are, and a value above 0x80000000 answers 0
    // because the next power does not fit in 32 bits.
    const std::uint32_t in[] = {0, 1, 2, 3, 512, 513, 0x80000000u, 0x80000001u};
    const std::uint32_t out[] = {1, 1, 2, 4, 512, 1024, 0x80000000u, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(P2Ceiling(in[i]), out[i]) << in[i];
    float vector[4] = {};
    // 0xEA00 is 59904, and 59904 / 65535 is about 0.9141. The vector starts as zeros, so the alpha
    // of 1 must come from the conversion.
    ConvertRGBColorToGLColorVector(gRGBWhiteTV, vector);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(vector[i], 0.9141f, 1e-4);
    EXPECT_EQ(vector[3], 1.0f);
}

TEST(SupportExports, TheGraphicsAndTextNamesAreExported) {
    // Lists the symbols the built library defines for dynamic linking, demangled so that C++ names
    // can be searched as written.
    const auto nm = torvel::testsupport::RunTool({"nm", "-DC", "--defined-only", TORVEL_SUPPORT_LIBRARY});
    // Without this stop, empty output from a tool that never ran would satisfy the two absence
    // checks at the end.
    ASSERT_TRUE(nm.started);
    const std::string& all = nm.out;
    for (const char* name :
         {"DuplicateGWorld(", "CopyGWorldBits(", "CopyGWorldBitsInterlaced(", "CreateOddAndEvenPixMapHandles(",
          "ReleaseOddAndEvenPixMapHandles(", "CopyPMH(", "CopyInterlacedPMH(", "ApplyTitleBlur(",
          "ApplyTitleBlurFade(", "StGWorldLock::Restore()", "gRGBWhiteTV", "gRGBBlueTV", "gGroupNameKey",
          "gProgrammerNameKey", "CreatePropertyListFromFile(", "StringFromEnumeration(", "CopyStringFromEnumeration(",
          "AddSlider(", "StringLength(", "CalculateTextSize(", "FindLongestTitleInfo(", "GetStringFromResource(",
          "CommonStringUtil::stringWithCString(", "GLHiddenSurface::initWithSize(",
          "GLHiddenSurface::copyPixelsToGWorld(", "GLStringTexture::textureArrayForString(",
          "GLStringTexture::initWithImage(", "P2Ceiling", "ConvertRGBColorToGLColorVector("})
        EXPECT_NE(all.find(name), std::string::npos) << name;
    // The private helpers stay inside.
    EXPECT_EQ(all.find("VertCenteredRectInRect"), std::string::npos);
    // Sits in an unnamed namespace in TitleTextMeasure.cpp, so it has internal linkage and cannot
    // appear among the dynamic symbols.
    EXPECT_EQ(all.find("CalculateBaselineShift"), std::string::npos);
}

} // namespace
