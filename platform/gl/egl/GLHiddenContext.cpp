/*
 * Builds an OpenGL context with an offscreen pbuffer surface on one EGL display shared by the
 * process. create collects the handles in an Egl as it goes, so a failure part-way releases what
 * was already made, and the finished object takes that Egl over. A new context is not yet current:
 * makeCurrent has to run on the drawing thread before any OpenGL call. The static calls ask EGL
 * what the calling thread holds, whichever object made it.
 */
#include "platform/gl/GLHiddenContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

namespace {

// The process's one surfaceless display, initialised on first use and kept
// for the life of the process (EGL counts no references to displays).
EGLDisplay surfacelessDisplay(std::string* reason) {
    // A failed start is remembered too: call_once has run by then, so later calls report the
    // missing display without trying again.
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::call_once(once, [] {
        EGLDisplay candidate = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (candidate != EGL_NO_DISPLAY && eglInitialize(candidate, nullptr, nullptr))
            display = candidate;
    });
    if (display == EGL_NO_DISPLAY && reason)
        *reason = "no surfaceless EGL display";
    return display;
}

bool fail(std::string* reason, const char* text) {
    if (reason)
        *reason = text;
    return false;
}

} // namespace

// Owns the surface and the context but only borrows the display, which other contexts may still
// use, so it is not terminated here.
struct GLHiddenContext::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    ~Egl() {
        // EGL puts off destroying a context that is still current, so it is released from this
        // thread first; one current on another thread lives on until that thread lets it go.
        if (context != EGL_NO_CONTEXT && eglGetCurrentContext() == context)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
    }
};

std::unique_ptr<GLHiddenContext> GLHiddenContext::create(int width, int height, std::string* reason) {
    if (width < 1 || height < 1) {
        fail(reason, "a surface needs at least one pixel each way");
        return nullptr;
    }
    auto egl = std::make_unique<Egl>();
    egl->display = surfacelessDisplay(reason);
    if (egl->display == EGL_NO_DISPLAY)
        return nullptr;
    // The bound API decides which kind of context eglCreateContext makes, and EGL starts each
    // thread on OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        fail(reason, "desktop OpenGL is not offered");
        return nullptr;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig succeeds even when nothing matches and then sets count to 0, so both results
    // are tested.
    if (!eglChooseConfig(egl->display, configAttributes, &config, 1, &count) || count < 1) {
        fail(reason, "no 8-bit RGBA configuration");
        return nullptr;
    }
    EGLint maxWidth = 0, maxHeight = 0;
    eglGetConfigAttrib(egl->display, config, EGL_MAX_PBUFFER_WIDTH, &maxWidth);
    eglGetConfigAttrib(egl->display, config, EGL_MAX_PBUFFER_HEIGHT, &maxHeight);
    // The driver makes larger surfaces lazily and fails only when drawing.
    if ((maxWidth > 0 && width > maxWidth) || (maxHeight > 0 && height > maxHeight)) {
        fail(reason, "larger than the driver's surfaces");
        return nullptr;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl->surface = eglCreatePbufferSurface(egl->display, config, surfaceAttributes);
    if (egl->surface == EGL_NO_SURFACE) {
        fail(reason, "the surface cannot be made");
        return nullptr;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    egl->context = eglCreateContext(egl->display, config, EGL_NO_CONTEXT, contextAttributes);
    if (egl->context == EGL_NO_CONTEXT) {
        fail(reason, "no compatibility-profile context");
        return nullptr;
    }
    return std::unique_ptr<GLHiddenContext>(new GLHiddenContext(std::move(egl), width, height));
}

GLHiddenContext::GLHiddenContext(std::unique_ptr<Egl> egl, int width, int height)
    : mEgl(std::move(egl)), mWidth(width), mHeight(height) {}

GLHiddenContext::~GLHiddenContext() = default;

bool GLHiddenContext::makeCurrent() {
    // The API binding is kept per thread, so the one made in create does not reach another thread
    // that uses the context.
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(mEgl->display, mEgl->surface, mEgl->surface, mEgl->context);
}

bool GLHiddenContext::isCurrent() const {
    return eglGetCurrentContext() == mEgl->context;
}

void GLHiddenContext::clearCurrent() {
    // Asked of the thread rather than of an object, so a context of any owner is released; with
    // none current there is nothing to do.
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLHiddenContext::anyCurrent() {
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}
