/*
 * Turns text and images into OpenGL textures, and splits text into lines that fit a width. Text is
 * drawn into a picture of 32-bit words in memory, which is turned upside down where needed and
 * then handed to upload, so an OpenGL context must be current when textures are made or destroyed.
 * Long text is drawn once into one tall picture and cut into strips, each made by
 * textureOfPicture. The line functions convert to UTF-16 and share firstLine and trimmed. The
 * picture stays in the object after the upload and supplies the texture's size.
 */
#include "support/GLStringTexture.h"

#include "platform/gfx/CopyBits.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/flint/FLTextEncoding.h"
#include "support/RaiseUtil.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr float kStripHeight = 512;
constexpr float kHeightAllowance = 1.3f;
// Below the largest side newPicture accepts, so tall text is capped instead of raising. It also
// limits an array to 20 strips, as 10000 / 512 is about 19.5.
constexpr float kLargestTextHeight = 10000;
// The size text is measured at before largestPointSizeForString scales it; it is a reference and
// not a limit.
constexpr float kMeasureSize = 24;
constexpr GLenum kTexturePixelFormat = 0x80E1; // GL_BGRA
constexpr GLenum kTexturePixelType = 0x8367;   // GL_UNSIGNED_INT_8_8_8_8_REV
constexpr GLint kClamp = 0x2900;             // GL_CLAMP

struct FloatRect {
    float x, y, width, height;
};

// The inner rectangle moved to the vertical middle of the outer one (the
// outer rectangle's origin is not added).
FloatRect VertCenteredRectInRect(FloatRect inner, FloatRect outer) {
    // Rounded down to a whole pixel: 31 high in 100 gives 34, not 34.5. An inner rectangle taller
    // than the outer one gets a negative y, so 40 in 20 gives -10.
    inner.y = std::floor((outer.height - inner.height) * 0.5f);
    return inner;
}

// A null string counts as empty text, so the callers need no null check of their own.
std::u16string textOf(const LMString* string) {
    return string ? FLUTF8ToUTF16(string->utf8()) : std::u16string();
}

LMRef<LMString> stringOf(std::u16string_view text) {
    return LMString::string(FLUTF16ToUTF8(text));
}

// White text in the font, or the system font when the name gives none.
TextAttributes whiteAttributes(const LMString* fontName, float pointSize, bool centered) {
    TextAttributes attributes;
    if (fontName && TextFontExists(fontName->utf8()))
        attributes.fontName = fontName->utf8();
    attributes.pointSize = pointSize;
    attributes.centered = centered;
    return attributes;
}

// The largest texture side the OpenGL here takes (GL_MAX_TEXTURE_SIZE).
constexpr float kLargestTextureSide = 16384;

// A clear picture of that size (sizes truncated to whole pixels), its
// 0xAARRGGBB words in lines of its width. Pictures are not worlds, whose
// lines end at 4095 pixels: text textures reach the OpenGL limit. Raises
// (with the status) when the picture cannot be had.
TexturePicture newPicture(float width, float height) {
    // Written as a negated test so that a NaN size is refused too, since every comparison with NaN
    // is false. Sizes below 1 would truncate to an empty picture.
    if (!(width >= 1 && height >= 1 && width <= kLargestTextureSide && height <= kLargestTextureSide))
        ThrowIfErr_Private(paramErr, LMString::stringWithFormat("a texture of %g x %g pixels cannot be made", width,
                                                                height).get());
    TexturePicture picture;
    picture.width = static_cast<std::int32_t>(width);
    picture.height = static_cast<std::int32_t>(height);
    try {
        picture.words.assign(static_cast<std::size_t>(picture.width) * picture.height, 0);
    } catch (const std::bad_alloc&) {
        ThrowIfErr_Private(memFullErr, LMString::string("no memory for a texture").get());
    }
    return picture;
}

// The world's pixels as a picture (16-bit pixels made 32-bit).
TexturePicture pictureOfWorld(GWorldPtr world) {
    Rect bounds{};
    GetPortBounds(world, &bounds);
    TexturePicture picture = newPicture(bounds.right - bounds.left, bounds.bottom - bounds.top);
    GWorldPtr wide = world;
    // Owns the converted world and must live until the rows are copied, because wide then points
    // to it.
    UniqueGWorld converted;
    if (GetPixDepth(GetGWorldPixMap(world)) != 32) {
        GWorldPtr made = nullptr;
        ThrowIfErr_Private(NewGWorld(&made, 32, &bounds, nullptr, nullptr, 0), LMString::string("NewGWorld failed").get());
        converted.reset(made);
        CopyBits(GetPortBitMapForCopyBits(world), GetPortBitMapForCopyBits(made), &bounds, &bounds, srcCopy, nullptr);
        ThrowIfErr_Private(QDError(), LMString::string("CopyBits failed").get());
        wide = made;
    }
    PixMapHandle pm = GetGWorldPixMap(wide);
    // Copied row by row because a world's lines may be padded to more than their width, while the
    // picture's lines follow each other without a gap.
    for (std::int32_t row = 0; row < picture.height; ++row)
        std::memcpy(picture.words.data() + static_cast<std::size_t>(row) * picture.width,
                    GetPixBaseAddr(pm) + static_cast<std::ptrdiff_t>(row) * GetPixRowBytes(pm),
                    static_cast<std::size_t>(picture.width) * 4);
    return picture;
}

// Turns the picture's rows the other way round.
void turnUpsideDown(TexturePicture& picture) {
    const auto width = static_cast<std::ptrdiff_t>(picture.width);
    // The two rows walk towards each other and stop when they meet. With 5 rows, 0 swaps with 4
    // and 1 with 3, and row 2 stays where it is.
    for (std::int32_t top = 0, bottom = picture.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(picture.words.begin() + top * width, picture.words.begin() + (top + 1) * width,
                         picture.words.begin() + bottom * width);
}

// The range ends at 0x200A, so the zero-width space 0x200B counts as text and is not trimmed.
bool isWhiteSpaceOrLineEnd(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u16string trimmed(std::u16string_view text) {
    // For text that is all white space the first loop brings first up to last, the second does not
    // run, and the result is empty.
    std::size_t first = 0, last = text.size();
    while (first < last && isWhiteSpaceOrLineEnd(text[first]))
        ++first;
    while (last > first && isWhiteSpaceOrLineEnd(text[last - 1]))
        --last;
    return std::u16string(text.substr(first, last - first));
}

// The first line of the text at the width: up to and with its first line
// end, or the longest prefix that fits, broken at a word where one is
// (a line holds at least one character). Prefix widths grow with their
// length, so the first prefix too wide is found by halving, measuring a
// few dozen prefixes instead of every one.
std::u16string firstLine(std::u16string_view text, const TextAttributes& attributes, float width) {
    // Width 0 gives an empty line, which callers that loop must take as the end. A negative width
    // does not stop here; it ends up giving one character at a time.
    if (text.empty() || width == 0)
        return std::u16string();
    // Without a line end find_first_of answers npos, the largest value, and min turns it into the
    // text's length. The line end itself is never measured.
    const std::size_t lineEnd = std::min(text.find_first_of(u"\r\n"), text.size());
    std::size_t low = 0, high = lineEnd; // the first too-wide prefix text[0..i] has low <= i <= high
    // Take 10 characters of which 7 fit. Prefix 6 fits, so low is 6; prefix 9 is too wide, so high
    // is 8; prefix 8 is too wide, so high is 7; prefix 7 fits, so low is 7. The result is both the
    // index of the first character that does not fit and the number that do.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (TextWidthOfLine(text.substr(0, middle + 1), attributes) > width)
            high = middle;
        else
            low = middle + 1;
    }
    const std::size_t tooWide = low;
    // Everything before the line end fits, so one line-end character is taken along: "ab\ncd"
    // gives "ab\n". Of a "\r\n" pair only the "\r" is taken, and the "\n" stays at the start of
    // the remaining text.
    if (tooWide == lineEnd)
        return std::u16string(text.substr(0, std::min(lineEnd + 1, text.size())));
    // Even the first character is too wide. It is returned all the same, so that a caller cutting
    // line after line always moves on.
    if (tooWide == 0)
        return std::u16string(text.substr(0, 1));
    std::size_t breakAt = TextLineBreakBefore(text, tooWide, 0, tooWide + 1);
    // Zero means no place to break was found, and the word is cut after the last character that
    // fits.
    if (breakAt == 0)
        breakAt = tooWide;
    return std::u16string(text.substr(0, breakAt));
}

} // namespace

// Failures leave as exceptions, since nothing here catches them. The picture must be complete,
// flipped if asked, before upload reads it.
LMRef<GLStringTexture> GLStringTexture::initWithString(const LMString* string, const LMString* fontName,
                                                       float pointSize, GLTextureSize textureSize, bool centerHorz,
                                                       bool centerVert, bool flipVertical) {
    auto texture = LMMake<GLStringTexture>();
    const TextAttributes attributes = whiteAttributes(fontName, pointSize, centerHorz);
    const std::u16string text = textOf(string);
    TexturePicture picture = newPicture(textureSize.width, textureSize.height);
    // Rectangles here measure y up from the bottom of the picture.
    FloatRect drawRect{0, 0, textureSize.width, textureSize.height};
    const TextSize2D measured = TextMeasure(text, attributes);
    if (centerVert) {
        const FloatRect centred =
            VertCenteredRectInRect(FloatRect{0, 0, measured.width, measured.height}, drawRect);
        drawRect.y = centred.y;
        drawRect.height = centred.height;
    }
    // The drawing call wants the distance from the top, while drawRect measures from the bottom.
    // Text 21 high centred in 64 has y 21, so its top is 64 - (21 + 21) = 22. Without vertical
    // centring the rectangle is the whole texture and the top is 0.
    TextDrawInPixels(picture.words.data(), picture.width, picture.height, std::ptrdiff_t{picture.width} * 4, text,
                     attributes, drawRect.x, textureSize.height - (drawRect.y + drawRect.height), drawRect.width,
                     drawRect.height);
    ThrowIfErr_Private(QDError(), LMString::string("drawing the text failed").get());
    // The width is the whole texture's and only the height is the text's own, which
    // verticalPortionUsed needs. It may be larger than the texture's height.
    texture->mStringSize = GLTextureSize{textureSize.width, measured.height};
    // OpenGL takes the first row as the bottom, at coordinate 0. Turning the rows puts the top of
    // the text at coordinate 1, where textureCoordinatesLeft says it is.
    if (flipVertical)
        turnUpsideDown(picture);
    texture->mPicture = std::move(picture);
    texture->upload();
    return texture;
}

LMRef<GLStringTexture> GLStringTexture::initWithImage(GWorldPtr image, GLTexturePoint origin,
                                                      GLTextureSize textureSize) {
    // No image gives a clear texture of the asked size. Its rows need no turning, as they are all
    // alike.
    if (!image) {
        auto texture = LMMake<GLStringTexture>();
        texture->mPicture = newPicture(textureSize.width, textureSize.height);
        texture->mStringSize = GLTextureSize{textureSize.width, std::min(textureSize.height, textureSize.height - origin.y)};
        texture->upload();
        return texture;
    }
    return textureOfPicture(pictureOfWorld(image), origin, textureSize);
}

LMRef<GLStringTexture> GLStringTexture::textureOfPicture(const TexturePicture& image, GLTexturePoint origin,
                                                         GLTextureSize textureSize) {
    auto texture = LMMake<GLStringTexture>();
    TexturePicture canvas = newPicture(textureSize.width, textureSize.height);
    // The image's lower-left corner at origin, y up: its top row lands
    // this far below the canvas's top row. Only the rows and columns that
    // fall on the canvas are copied.
    const long top = std::lround(textureSize.height - origin.y - image.height);
    const long left = std::lround(origin.x);
    // Rows and columns that fall outside the canvas are cut off at both ends. For the second
    // 512-high strip of an image 1000 high, origin.y is 24 and top is 512 - 24 - 1000 = -512, so
    // rows 512 to 999 are copied to canvas rows 0 to 487.
    const long firstRow = std::max(0L, -top);
    const long lastRow = std::min<long>(image.height, canvas.height - top);
    const long firstColumn = std::max(0L, -left);
    const long lastColumn = std::min<long>(image.width, canvas.width - left);
    // The column test belongs in the condition: an image wholly beside the canvas gives a negative
    // column count, which would become a huge size in memcpy.
    for (long row = firstRow; row < lastRow && firstColumn < lastColumn; ++row)
        std::memcpy(canvas.words.data() + (top + row) * canvas.width + left + firstColumn,
                    image.words.data() + row * image.width + firstColumn,
                    static_cast<std::size_t>(lastColumn - firstColumn) * 4);
    // The part from the image's lower edge up to the canvas top counts as used: 488 of 512 for an
    // origin.y of 24. With a negative origin.y the minimum holds it to the full height.
    texture->mStringSize = GLTextureSize{textureSize.width, std::min(textureSize.height, textureSize.height - origin.y)};
    turnUpsideDown(canvas);
    texture->mPicture = std::move(canvas);
    texture->upload();
    return texture;
}

GLStringTexture::~GLStringTexture() {
    // OpenGL never gives out 0 as a texture name, so 0 stands for no texture to delete.
    if (mTextureID) {
        const GLuint name = mTextureID;
        glDeleteTextures(1, &name);
    }
}

// Meant to run once per object: a second call would overwrite mTextureID and lose the first
// texture's name. The new texture is left bound to GL_TEXTURE_2D, unlike the unpacking state,
// which is restored.
void GLStringTexture::upload() {
    if (mPicture.words.empty())
        return;
    GLuint name = 0;
    glGenTextures(1, &name);
    mTextureID = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClamp);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClamp);
    // Only one level is uploaded, and OpenGL's default minifying filter expects mipmaps, without
    // which the texture would count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The picture's lines are its width; the context's unpacking state is
    // put back afterwards.
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Zero means that lines are as long as the image is wide; a length left by other code would
    // make OpenGL read the words at the wrong step.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The words are BGRA 8-8-8-8 reversed: straight colour with alpha.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, mPicture.width, mPicture.height, 0, kTexturePixelFormat,
                 kTexturePixelType, mPicture.words.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

// Taken from the picture, so these are the truncated whole pixels and not the fractions that may
// have been asked for.
GLTextureSize GLStringTexture::textureSize() const {
    return GLTextureSize{static_cast<float>(mPicture.width), static_cast<float>(mPicture.height)};
}

float GLStringTexture::verticalPortionUsed() const {
    return mStringSize.height / textureSize().height;
}

void GLStringTexture::textureCoordinatesLeft(float* left, float* top, float* right, float* bottom) const {
    if (left)
        *left = 0;
    if (top)
        *top = 1;
    if (right)
        *right = 1;
    // Text 128 high in a texture 512 high uses a quarter, so the bottom is 0.75. Text taller than
    // the texture would give a negative coordinate and is held at 0.
    if (bottom)
        *bottom = std::max(0.0f, 1 - verticalPortionUsed());
}

LMRef<LMArray> GLStringTexture::textureArrayForString(const LMString* string, const LMString* fontName,
                                                      float pointSize, std::uint32_t textureWidth) {
    const TextAttributes attributes = whiteAttributes(fontName, pointSize, true);
    const float width = static_cast<float>(textureWidth);
    const std::u16string text = textOf(string);
    float height = TextHeightForWidth(text, attributes, width) * kHeightAllowance;
    height = std::ceil(std::min(height, kLargestTextHeight));
    auto textures = LMMutableArray::array();
    // Text without height answers an empty array here, since newPicture would raise for it.
    if (height < 1)
        return textures;
    TexturePicture picture = newPicture(width, height);
    TextDrawInPixels(picture.words.data(), picture.width, picture.height, std::ptrdiff_t{picture.width} * 4, text,
                     attributes, 0, 0, width, height);
    ThrowIfErr_Private(QDError(), LMString::string("drawing the text failed").get());
    // Rounded up so that the last, partly filled strip is kept: a height of 1000 gives 2 strips.
    const int count = static_cast<int>(std::ceil(height / kStripHeight));
    // Each strip shifts the same picture by another 512. For a height of 1000, strip 0 has its
    // origin at 512 - 1000 = -488 and shows the top 512 rows; strip 1 has it at 24 and keeps 24
    // clear rows at the bottom. A text line cut by a strip's edge goes on in the next strip.
    for (int i = 0; i < count; ++i)
        textures->addObject(
            textureOfPicture(picture, GLTexturePoint{0, (i + 1) * kStripHeight - height}, {width, kStripHeight}));
    return textures;
}

float GLStringTexture::largestPointSizeForString(const LMString* string, const LMString* fontName,
                                                 GLTextureSize size) {
    const TextAttributes attributes = whiteAttributes(fontName, kMeasureSize, false);
    const TextSize2D measured = TextMeasure(textOf(string), attributes);
    // Assumes that text grows in proportion to its point size. Text measuring 240 x 30 at 24
    // points, for a size of 120 x 60, has the ratios 0.5 and 2; the smaller one decides and gives
    // 12. Rounding down keeps the text inside.
    return std::floor(kMeasureSize * std::min(size.width / measured.width, size.height / measured.height));
}

LMRef<LMArray> GLStringTexture::arrayOfSingleLineStringsFromString(const LMString* string,
                                                                   const TextAttributes& attributes, float wrapWidth) {
    auto lines = LMMutableArray::array();
    try {
        std::u16string rest = trimmed(textOf(string));
        // Ends because firstLine takes at least one character from text that is not empty, except
        // at width 0, where the empty line breaks the loop.
        while (!rest.empty()) {
            const std::u16string line = firstLine(rest, attributes, wrapWidth);
            if (line.empty())
                break;
            lines->addObject(stringOf(trimmed(line)));
            // Moves on by the untrimmed line's length, since the white space in it was used up
            // too. Trimming the rest also drops blank lines: "a\n\nb" gives just "a" and "b".
            rest = line.size() < rest.size() ? trimmed(std::u16string_view(rest).substr(line.size())) : u"";
        }
    } catch (const LMException&) {
        // The lines found so far are the answer.
    }
    return lines;
}

// Unlike the lines of arrayOfSingleLineStringsFromString, the result is not trimmed and may end in
// its line-end character, and exceptions from measuring reach the caller.
LMRef<LMString> GLStringTexture::substringFromString(const LMString* string, const TextAttributes& attributes,
                                                     float fitsWidth) {
    return stringOf(firstLine(textOf(string), attributes, fitsWidth));
}

LMRef<LMString> GLStringTexture::stringByTrimmingWhiteSpaceFromString(const LMString* string) {
    return stringOf(trimmed(textOf(string)));
}

// True when at least one character of the set occurs in the string; an empty string or an empty
// set gives false.
bool GLStringTexture::doesString(const LMString* string, const LMString* containCharacterFromSet) {
    if (!string || !containCharacterFromSet)
        return false;
    const std::u16string text = textOf(string);
    const std::u16string set = textOf(containCharacterFromSet);
    return !set.empty() && text.find_first_of(set) != std::u16string::npos;
}

// The plain measured height, without the allowance that textureArrayForString multiplies in.
float GLStringTexture::heightForString(const LMString* string, const TextAttributes& attributes, float drawWidth) {
    return TextHeightForWidth(textOf(string), attributes, drawWidth);
}
