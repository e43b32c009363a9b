#pragma once
// A hidden OpenGL context: desktop OpenGL, compatibility profile, with its
// own never-shown 8-bit RGBA drawing surface of a fixed size. Runs on Mesa
// through EGL's surfaceless platform, so it needs no display (llvmpipe in
// CI). The current context is the calling thread's, as OpenGL keeps it.

#include <memory>
#include <string>

class GLHiddenContext {
public:
    // Null when no such context can be had: a size below 1 or beyond what
    // the driver's surfaces allow, no EGL display, no matching
    // configuration; reason (when given) tells which.
    static std::unique_ptr<GLHiddenContext> create(int width, int height, std::string* reason = nullptr);
    // Releases the context from this thread first when it is current here.
    ~GLHiddenContext();
    GLHiddenContext(const GLHiddenContext&) = delete;
    GLHiddenContext& operator=(const GLHiddenContext&) = delete;

    // Makes the context and its surface current on the calling thread.
    bool makeCurrent();
    bool isCurrent() const;
    // Leaves the calling thread with no current context.
    static void clearCurrent();
    // True when the calling thread has a current context (of any owner).
    static bool anyCurrent();

    int width() const noexcept { return mWidth; }
    int height() const noexcept { return mHeight; }

private:
    struct Egl;
    GLHiddenContext(std::unique_ptr<Egl> egl, int width, int height);
    std::unique_ptr<Egl> mEgl;
    int mWidth = 0;
    int mHeight = 0;
};
