#include "support/GLStringTexture.h"

#include "platform/gfx/CopyBits.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/LMArray.h"
#include "platform/loom/LMException.h"
#include "platform/loom/LMString.h"
#include "platform/flint/FLTextEncoding.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float kStripHeight = 512;
constexpr float kHeightAllowance = 1.3f;
constexpr float kLargestTextHeight = 10000;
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
    inner.y = std::floor((outer.height - inner.height) * 0.5f);
    return inner;
}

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

UniqueGWorld newImage(float width, float height) {
    const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    if (width < 1 || height < 1 || width > std::numeric_limits<std::int16_t>::max() ||
        height > std::numeric_limits<std::int16_t>::max())
        return nullptr;
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr)
        return nullptr;
    return UniqueGWorld(world);
}

// The same picture with its rows in the opposite order.
UniqueGWorld upsideDown(GWorldPtr world) {
    Rect bounds{};
    GetPortBounds(world, &bounds);
    UniqueGWorld turned = newImage(bounds.right - bounds.left, bounds.bottom - bounds.top);
    if (!turned)
        return nullptr;
    PixMapHandle from = GetGWorldPixMap(world);
    PixMapHandle to = GetGWorldPixMap(turned.get());
    const std::int32_t rowBytes = GetPixRowBytes(from);
    const std::int32_t height = bounds.bottom - bounds.top;
    for (std::int32_t row = 0; row < height; ++row)
        std::memcpy(GetPixBaseAddr(to) + static_cast<std::ptrdiff_t>(height - 1 - row) * rowBytes,
                    GetPixBaseAddr(from) + static_cast<std::ptrdiff_t>(row) * rowBytes, rowBytes);
    return turned;
}

bool isWhiteSpaceOrLineEnd(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u16string trimmed(std::u16string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && isWhiteSpaceOrLineEnd(text[first]))
        ++first;
    while (last > first && isWhiteSpaceOrLineEnd(text[last - 1]))
        --last;
    return std::u16string(text.substr(first, last - first));
}

std::u16string firstLine(std::u16string_view text, const TextAttributes& attributes, float width) {
    if (text.empty() || width == 0)
        return std::u16string();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::u16string_view prefix = text.substr(0, i + 1);
        const float prefixWidth = TextWidthOfLine(prefix, attributes);
        if (prefix.find_first_of(u"\r\n") != std::u16string_view::npos)
            return std::u16string(prefix);
        // A line holds at least one character.
        if (i == 0 && prefixWidth > width)
            return std::u16string(prefix);
        if (prefixWidth > width) {
            std::size_t breakAt = TextLineBreakBefore(text, i, 0, i + 1);
            if (breakAt == 0)
                breakAt = i;
            return std::u16string(text.substr(0, breakAt));
        }
    }
    return std::u16string(text);
}

} // namespace

LMRef<GLStringTexture> GLStringTexture::initWithString(const LMString* string, const LMString* fontName,
                                                       float pointSize, GLTextureSize textureSize, bool centerHorz,
                                                       bool centerVert, bool flipVertical) {
    auto texture = LMMake<GLStringTexture>();
    const TextAttributes attributes = whiteAttributes(fontName, pointSize, centerHorz);
    const std::u16string text = textOf(string);
    UniqueGWorld image = newImage(textureSize.width, textureSize.height);
    // Rectangles here measure y up from the bottom of the picture.
    FloatRect drawRect{0, 0, textureSize.width, textureSize.height};
    const TextSize2D measured = TextMeasure(text, attributes);
    if (centerVert) {
        const FloatRect centred =
            VertCenteredRectInRect(FloatRect{0, 0, measured.width, measured.height}, drawRect);
        drawRect.y = centred.y;
        drawRect.height = centred.height;
    }
    if (image)
        TextDrawInWorld(image.get(), text, attributes, drawRect.x,
                        textureSize.height - (drawRect.y + drawRect.height), drawRect.width, drawRect.height);
    texture->mStringSize = GLTextureSize{textureSize.width, measured.height};
    if (image && flipVertical)
        image = upsideDown(image.get());
    texture->mImageRep = std::move(image);
    texture->upload();
    return texture;
}

LMRef<GLStringTexture> GLStringTexture::initWithImage(GWorldPtr image, GLTexturePoint origin,
                                                      GLTextureSize textureSize) {
    auto texture = LMMake<GLStringTexture>();
    UniqueGWorld canvas = newImage(textureSize.width, textureSize.height);
    if (canvas && image) {
        Rect imageBounds{};
        GetPortBounds(image, &imageBounds);
        const int imageWidth = imageBounds.right - imageBounds.left;
        const int imageHeight = imageBounds.bottom - imageBounds.top;
        // The image's lower-left corner at origin, y up: its top row lands
        // this far below the canvas's top row.
        const long top = std::lround(textureSize.height - origin.y - imageHeight);
        const long left = std::lround(origin.x);
        const Rect canvasBounds{0, 0, static_cast<std::int16_t>(textureSize.height),
                                static_cast<std::int16_t>(textureSize.width)};
        // Only the rows and columns that fall on the canvas are copied, so the
        // rectangles stay within 16-bit coordinates.
        const long firstRow = std::max(0L, -top);
        const long lastRow = std::min<long>(imageHeight, canvasBounds.bottom - top);
        const long firstColumn = std::max(0L, -left);
        const long lastColumn = std::min<long>(imageWidth, canvasBounds.right - left);
        if (firstRow < lastRow && firstColumn < lastColumn) {
            const Rect from{static_cast<std::int16_t>(imageBounds.top + firstRow),
                            static_cast<std::int16_t>(imageBounds.left + firstColumn),
                            static_cast<std::int16_t>(imageBounds.top + lastRow),
                            static_cast<std::int16_t>(imageBounds.left + lastColumn)};
            const Rect to{static_cast<std::int16_t>(top + firstRow), static_cast<std::int16_t>(left + firstColumn),
                          static_cast<std::int16_t>(top + lastRow), static_cast<std::int16_t>(left + lastColumn)};
            CopyBits(GetPortBitMapForCopyBits(image), GetPortBitMapForCopyBits(canvas.get()), &from, &to, srcCopy,
                     nullptr);
        }
    }
    texture->mStringSize = GLTextureSize{textureSize.width, std::min(textureSize.height, textureSize.height - origin.y)};
    if (canvas)
        canvas = upsideDown(canvas.get());
    texture->mImageRep = std::move(canvas);
    texture->upload();
    return texture;
}

GLStringTexture::~GLStringTexture() {
    if (mTextureID) {
        const GLuint name = mTextureID;
        glDeleteTextures(1, &name);
    }
}

void GLStringTexture::upload() {
    if (!mImageRep)
        return;
    PixMapHandle pm = GetGWorldPixMap(mImageRep.get());
    Rect bounds{};
    GetPortBounds(mImageRep.get(), &bounds);
    GLuint name = 0;
    glGenTextures(1, &name);
    mTextureID = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClamp);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClamp);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GetPixRowBytes(pm) / 4);
    // The world's words are BGRA 8-8-8-8 reversed: straight colour with alpha.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, bounds.right - bounds.left, bounds.bottom - bounds.top, 0,
                 kTexturePixelFormat, kTexturePixelType, GetPixBaseAddr(pm));
}

GLTextureSize GLStringTexture::textureSize() const {
    if (!mImageRep)
        return GLTextureSize{0, 0};
    Rect bounds{};
    GetPortBounds(mImageRep.get(), &bounds);
    return GLTextureSize{static_cast<float>(bounds.right - bounds.left), static_cast<float>(bounds.bottom - bounds.top)};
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
    UniqueGWorld image = newImage(width, height);
    if (!image)
        return textures;
    TextDrawInWorld(image.get(), text, attributes, 0, 0, width, height);
    const int count = static_cast<int>(std::ceil(height / kStripHeight));
    for (int i = 0; i < count; ++i)
        textures->addObject(
            initWithImage(image.get(), GLTexturePoint{0, (i + 1) * kStripHeight - height}, {width, kStripHeight}));
    return textures;
}

float GLStringTexture::largestPointSizeForString(const LMString* string, const LMString* fontName,
                                                 GLTextureSize size) {
    const TextAttributes attributes = whiteAttributes(fontName, kMeasureSize, false);
    const TextSize2D measured = TextMeasure(textOf(string), attributes);
    return std::floor(kMeasureSize * std::min(size.width / measured.width, size.height / measured.height));
}

LMRef<LMArray> GLStringTexture::arrayOfSingleLineStringsFromString(const LMString* string,
                                                                   const TextAttributes& attributes, float wrapWidth) {
    auto lines = LMMutableArray::array();
    try {
        std::u16string rest = trimmed(textOf(string));
        while (!rest.empty()) {
            const std::u16string line = firstLine(rest, attributes, wrapWidth);
            if (line.empty())
                break;
            lines->addObject(stringOf(trimmed(line)));
            rest = line.size() < rest.size() ? trimmed(std::u16string_view(rest).substr(line.size())) : u"";
        }
    } catch (const LMException&) {
        // The lines found so far are the answer.
    }
    return lines;
}

LMRef<LMString> GLStringTexture::substringFromString(const LMString* string, const TextAttributes& attributes,
                                                     float fitsWidth) {
    return stringOf(firstLine(textOf(string), attributes, fitsWidth));
}

LMRef<LMString> GLStringTexture::stringByTrimmingWhiteSpaceFromString(const LMString* string) {
    return stringOf(trimmed(textOf(string)));
}

bool GLStringTexture::doesString(const LMString* string, const LMString* containCharacterFromSet) {
    if (!string || !containCharacterFromSet)
        return false;
    const std::u16string text = textOf(string);
    const std::u16string set = textOf(containCharacterFromSet);
    return !set.empty() && text.find_first_of(set) != std::u16string::npos;
}

float GLStringTexture::heightForString(const LMString* string, const TextAttributes& attributes, float drawWidth) {
    return TextHeightForWidth(textOf(string), attributes, drawWidth);
}
