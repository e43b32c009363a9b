/*
 * Owns a hidden OpenGL context and moves pixels between it and an offscreen world. Both copies
 * take the same path: lock the world's pixels, make the context current, set the row length,
 * transfer, then check for an OpenGL error. A failed check raises an LMException, which the public
 * methods turn into false or null. Two scope objects undo the row length and the pixel lock on the
 * way out, in the reverse order of their making.
 */
#include "support/GLHiddenSurface.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gl/GLHiddenContext.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "support/RaiseUtil.h"

#include <GL/gl.h>

namespace {

constexpr GLenum kWorldPixelFormat = 0x80E1; // GL_BGRA
constexpr GLenum kWorldPixelType = 0x8367;   // GL_UNSIGNED_INT_8_8_8_8_REV

void raiseIfNil(const void* pointer, const char* message) {
    RaiseIfNil_Private(pointer, LMString::string(message).get());
}

void raiseIfNot(bool condition, const char* message) {
    RaiseIfNot_Private(condition ? 1 : 0, LMString::string(message).get());
}

void raiseIfGLError(const char* message) {
    RaiseIfGLErr_Private(LMString::string(message).get());
}

// A world's pixels, locked for a transfer; the state they had is put back
// when it goes, also when a later check raises.
class LockedWorldPixels {
public:
    explicit LockedWorldPixels(GWorldPtr world) : mWorld(world) {}
    ~LockedWorldPixels() {
        if (mLocked)
            SetPixelsState(mPixMap, mSavedState);
    }
    LockedWorldPixels(const LockedWorldPixels&) = delete;
    LockedWorldPixels& operator=(const LockedWorldPixels&) = delete;

    // Kept out of the constructor on purpose: a destructor runs only for a fully constructed
    // object, so a check raising inside the constructor would leave the pixels locked.
    void lock() {
        mPixMap = GetGWorldPixMap(mWorld);
        raiseIfNil(mPixMap, "GetGWorldPixMap failed");
        // Read before LockPixels, which changes the state that has to be put back.
        mSavedState = GetPixelsState(mPixMap);
        raiseIfNot(LockPixels(mPixMap), "LockPixels failed");
        // Set before the remaining checks, so that a missing base address or a wrong depth still
        // restores the state.
        mLocked = true;
        base = GetPixBaseAddr(mPixMap);
        raiseIfNil(base, "GetPixBaseAddr failed");
        // The transfer format is the 32-bit word; other depths would be
        // filled with pixels of the wrong shape.
        raiseIfNot(GetPixDepth(mPixMap) == 32, "the world is not 32 bits deep");
        Rect bounds{};
        GetPortBounds(mWorld, &bounds);
        width = bounds.right - bounds.left;
        height = bounds.bottom - bounds.top;
        rowBytes = GetPixRowBytes(mPixMap);
    }

    Ptr base = nullptr;
    std::int32_t rowBytes = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

private:
    GWorldPtr mWorld;
    PixMapHandle mPixMap = nullptr;
    GWorldFlags mSavedState = 0;
    bool mLocked = false;
};

// The context's pixel packing or unpacking row length for one transfer,
// put back afterwards: a world's lines hold row bytes ÷ 4 pixels, of which
// only its width are its own (the rest is the lines' padding).
class RowLengthScope {
public:
    // The context must be current before this is built and until it is destroyed, as the saving,
    // setting and restoring all act on the current context.
    RowLengthScope(GLenum parameter, GLint rowLength) : mParameter(parameter) {
        glGetIntegerv(parameter, &mSaved);
        glPixelStorei(parameter, rowLength);
    }
    ~RowLengthScope() { glPixelStorei(mParameter, mSaved); }
    RowLengthScope(const RowLengthScope&) = delete;
    RowLengthScope& operator=(const RowLengthScope&) = delete;

private:
    GLenum mParameter;
    GLint mSaved = 0;
};

} // namespace

GLHiddenSurface::GLHiddenSurface(std::unique_ptr<GLHiddenContext> context) : mContext(std::move(context)) {}

// Defined here, where GLHiddenContext is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
GLHiddenSurface::~GLHiddenSurface() = default;

LMRef<GLHiddenSurface> GLHiddenSurface::initWithSize(float width, float height) {
    try {
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        std::unique_ptr<GLHiddenContext> context = GLHiddenContext::create(w, h);
        raiseIfNil(context.get(), "[LMOpenGLContext alloc] failed");
        raiseIfNot(context->makeCurrent(), "[LMOpenGLContext makeCurrentContext] failed");
        // Comes after makeCurrent because the viewport belongs to whichever context is current.
        glViewport(0, 0, w, h);
        return LMMake<GLHiddenSurface>(std::move(context));
    } catch (const LMException&) {
        return nullptr;
    }
}

bool GLHiddenSurface::copyPixelsToGWorld(GWorldPtr world) {
    try {
        LockedWorldPixels pixels(world);
        pixels.lock();
        raiseIfNot(mContext->makeCurrent(), "[LMOpenGLContext makeCurrentContext] failed");
        RowLengthScope rowLength(GL_PACK_ROW_LENGTH, pixels.rowBytes / 4);
        for (std::int32_t i = 0; i < pixels.height; ++i)
            glReadPixels(0, i, pixels.width, 1, kWorldPixelFormat, kWorldPixelType,
                         pixels.base + static_cast<std::ptrdiff_t>(pixels.height - 1 - i) * pixels.rowBytes);
        raiseIfGLError("glReadPixels failed");
        return true;
    } catch (const LMException&) {
        return false;
    }
}

bool GLHiddenSurface::copyPixelsFromGWorld(GWorldPtr world, float rasterPosX, float rasterPosY) {
    try {
        LockedWorldPixels pixels(world);
        pixels.lock();
        raiseIfNot(mContext->makeCurrent(), "[LMOpenGLContext makeCurrentContext] failed");
        // With 416 row bytes and a width of 100, the row length is 104, so OpenGL skips 4 padding
        // pixels after each line.
        RowLengthScope rowLength(GL_UNPACK_ROW_LENGTH, pixels.rowBytes / 4);
        // The position goes through the context's current matrices, and glDrawPixels draws nothing
        // when the result is clipped away.
        glRasterPos2f(rasterPosX, rasterPosY);
        glDrawPixels(pixels.width, pixels.height, kWorldPixelFormat, kWorldPixelType, pixels.base);
        raiseIfGLError("glDrawPixels failed");
        return true;
    } catch (const LMException&) {
        return false;
    }
}
