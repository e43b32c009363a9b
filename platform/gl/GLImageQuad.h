#pragma once
// One picture held as a texture in a hidden context of the frame size, and
// drawn as a quadrilateral with a zoom and an offset, the frame read back
// into the caller's pixels. The texture is the picture stretched to the
// texture's square; the quadrilateral gives it back its proportions.
// Pixels are 32-bit words 0xAARRGGBB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class GLHiddenContext;

class GLImageQuad {
public:
    // Null with the reason when the context or the texture cannot be made.
    // The texture is side × side, from the caller's pixels of that size.
    static std::unique_ptr<GLImageQuad> create(int width, int height, const std::uint32_t* texturePixels, int side,
                                               std::string* reason);
    ~GLImageQuad();
    GLImageQuad(const GLImageQuad&) = delete;
    GLImageQuad& operator=(const GLImageQuad&) = delete;

    // Clears to (0, 0, 0, 0), draws the texture over the rectangle (minX,
    // minY)-(maxX, maxY) of a top-down projection, its first row at maxY,
    // each corner P going to C + zoom × (P − C) + (x, y) with C the frame's
    // centre in whole pixels, and reads the frame back bottom row first
    // into rows of rowWords words. False with the error's words on failure;
    // no context is current afterwards.
    bool draw(float minX, float minY, float maxX, float maxY, double zoom, double x, double y, std::uint32_t* frame,
              std::size_t rowWords, std::string* error);

private:
    GLImageQuad(std::unique_ptr<GLHiddenContext> context, unsigned texture);
    std::unique_ptr<GLHiddenContext> mContext;
    unsigned mTexture = 0;
};
