#pragma once
// Text (or a piece of an image) in an OpenGL 2-D texture. The picture is
// drawn in 32-bit pixels, turned upside down so that its first row is the
// bottom of the picture, and uploaded to the context current on the calling
// thread. Long text goes into strips 512 pixels high. Textures run from 1 to
// 16384 pixels a side; one that cannot be made (another size, no memory, no
// text on this thread yet) raises LMGenericException with its status.

#include "platform/gfx/GWorld.h"
#include "platform/gfx/TextLayout.h"
#include "platform/loom/foundation/LMObject.h"
#include "support/TorvelSupportExport.h"

#include <cstdint>
#include <vector>

class LMArray;
class LMString;

struct GLTextureSize {
    float width;
    float height;
};

struct GLTexturePoint {
    float x;
    float y;
};

// A texture's picture: 0xAARRGGBB words in lines of its width (no world:
// a world's lines end at 4095 pixels, textures at the OpenGL limit).
struct TexturePicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> words;
};

class TORVEL_SUPPORT_EXPORT GLStringTexture : public LMObject {
public:
    // White text in the named font (the system font when the name gives
    // none) at the point size, drawn from the top of a texture of that size,
    // centred across and down when asked, rows turned upside down when
    // flipVertical is set.
    static LMRef<GLStringTexture> initWithString(const LMString* string, const LMString* fontName, float pointSize,
                                                 GLTextureSize textureSize, bool centerHorz, bool centerVert,
                                                 bool flipVertical);
    // The part of the image (a world) that falls into a texture of that size
    // when the image is drawn with its lower-left corner at origin (y up).
    static LMRef<GLStringTexture> initWithImage(GWorldPtr image, GLTexturePoint origin, GLTextureSize textureSize);
    // Deletes the texture in whatever context is current.
    ~GLStringTexture() override;

    std::uint32_t textureID() const noexcept { return mTextureID; }
    // The bitmap's size; (0, 0) without one.
    GLTextureSize textureSize() const;
    GLTextureSize stringSize() const noexcept { return mStringSize; }
    float verticalPortionUsed() const;
    // The drawn part of the texture: left 0, top 1, right 1, bottom
    // 1 - verticalPortionUsed (not below 0). Null pointers are skipped.
    void textureCoordinatesLeft(float* left, float* top, float* right, float* bottom) const;

    // One texture per 512-pixel strip of the wrapped, centred text, top
    // strip first.
    static LMRef<LMArray> textureArrayForString(const LMString* string, const LMString* fontName, float pointSize,
                                                std::uint32_t textureWidth);
    // The largest point size at which the string fits the size.
    static float largestPointSizeForString(const LMString* string, const LMString* fontName, GLTextureSize size);
    // The lines of the trimmed string wrapped at the width, each trimmed.
    static LMRef<LMArray> arrayOfSingleLineStringsFromString(const LMString* string, const TextAttributes& attributes,
                                                             float wrapWidth);
    // The first line of the string at that width (its line end included).
    static LMRef<LMString> substringFromString(const LMString* string, const TextAttributes& attributes,
                                               float fitsWidth);
    // The string without white space and line ends at either end.
    static LMRef<LMString> stringByTrimmingWhiteSpaceFromString(const LMString* string);
    // True when any character of the set (the characters of a string) occurs.
    static bool doesString(const LMString* string, const LMString* containCharacterFromSet);
    // The height of the text laid out at that width.
    static float heightForString(const LMString* string, const TextAttributes& attributes, float drawWidth);

    GLStringTexture() = default;

private:
    void upload();
    static LMRef<GLStringTexture> textureOfPicture(const TexturePicture& image, GLTexturePoint origin,
                                                   GLTextureSize textureSize);

    TexturePicture mPicture; // rows bottom-up once turned
    std::uint32_t mTextureID = 0;
    GLTextureSize mStringSize{0, 0};
    std::uint32_t _reserved1 = 0;
    std::uint32_t _reserved2 = 0;
};
