/*
 * Uploads a square texture once into a hidden context of the frame's size, then on each draw
 * paints it as a quadrilateral and copies the result to the caller's memory. create also sets the
 * viewport and projection, which stay in the context and which draw relies on. Both leave the
 * thread with no current context once their work is done, so a caller with a context of its own
 * has to make it current again.
 */
#include "platform/gl/GLImageQuad.h"

#include "platform/gl/GLHiddenContext.h"

#include <GL/gl.h>

namespace {

constexpr GLenum kBGRA = 0x80E1;            // GL_BGRA
constexpr GLenum kReversed8888 = 0x8367;    // GL_UNSIGNED_INT_8_8_8_8_REV
constexpr GLint kClampToEdge = 0x812F;      // GL_CLAMP_TO_EDGE

bool Failed(std::string* error, const char* step)
{
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR)
        return false;
    if (error)
        *error = std::string(step) + ": OpenGL error " + std::to_string(code);
    return true;
}

} // namespace

GLImageQuad::GLImageQuad(std::unique_ptr<GLHiddenContext> context, unsigned texture)
    : mContext(std::move(context)), mTexture(texture)
{
}

GLImageQuad::~GLImageQuad()
{
    // The texture can only be deleted with its own context current; mContext is still alive here
    // because members are destroyed after this body.
    if (mTexture && mContext && mContext->makeCurrent()) {
        GLuint name = mTexture;
        glDeleteTextures(1, &name);
    }
    GLHiddenContext::clearCurrent();
}

std::unique_ptr<GLImageQuad> GLImageQuad::create(int width, int height, const std::uint32_t* texturePixels, int side,
                                                 std::string* reason)
{
    auto context = GLHiddenContext::create(width, height, reason);
    if (!context)
        return nullptr;
    if (!context->makeCurrent()) {
        if (reason)
            *reason = "the hidden context cannot be made current";
        return nullptr;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter expects mipmaps; with only level 0 loaded the texture would
    // count as incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, side);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, kBGRA, kReversed8888, texturePixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glMatrixMode(GL_PROJECTION);
    glViewport(0, 0, width, height);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -50, 50);
    // Leaves the modelview matrix selected, so that glLoadIdentity in draw does not wipe the
    // projection.
    glMatrixMode(GL_MODELVIEW);
    std::unique_ptr<GLImageQuad> quad(new GLImageQuad(std::move(context), texture));
    if (Failed(reason, "texture set-up"))
        return nullptr;
    GLHiddenContext::clearCurrent();
    return quad;
}

bool GLImageQuad::draw(float minX, float minY, float maxX, float maxY, double zoom, double x, double y,
                       std::uint32_t* frame, std::size_t rowWords, std::string* error)
{
    if (!mContext->makeCurrent()) {
        if (error)
            *error = "the hidden context cannot be made current";
        return false;
    }
    const int width = mContext->width(), height = mContext->height();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    // C + zoom × (P − C) equals zoom × P − (zoom − 1) × C, which gives this shift. With width 101,
    // zoom 2 and x 0, C is 50 and the shift −50, so 50 goes to 100 − 50 and stays put.
    glTranslated(x - (zoom - 1) * (width / 2), y - (zoom - 1) * (height / 2), 0);
    glScaled(zoom, zoom, 1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, mTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // maxY is the lower edge on screen and glReadPixels starts at the bottom, so the texture's
    // first row comes back first in frame.
    glTexCoord2f(0, 0);
    glVertex2f(minX, maxY);
    glTexCoord2f(1, 0);
    glVertex2f(maxX, maxY);
    glTexCoord2f(1, 1);
    glVertex2f(maxX, minY);
    glTexCoord2f(0, 1);
    glVertex2f(minX, minY);
    glEnd();
    glFinish();
    // With rowWords 128 and a width of 100, each row starts 128 words after the last and the 28
    // words between are left alone.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowWords));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, kBGRA, kReversed8888, frame);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    const bool failed = Failed(error, "drawing the frame");
    GLHiddenContext::clearCurrent();
    return !failed;
}
