/*
 * Shows pictures of packed Y'CbCr pixel pairs through OpenGL, or passes a call on to the client's
 * call-back where one is set. init_display creates a hidden context, has init_gl build the
 * textures and the shader program, and then releases the context; draw_frame takes it on the
 * drawing thread, uploads the pixels and draws one quad. ogl_display_release_thread gives the
 * context up again so that end_display can take it and clean up. They share one process-wide state
 * under one lock.
 */
#include "strandel/display/ogl_display.h"

#include "platform/gl/GLHiddenContext.h"
#include "strandel/common/TSLog.h"

// Has to precede the GL headers: glext.h declares the prototypes of the shader functions only when
// it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Process-wide, as the display is: the client's call-backs and the
// built-in display.
struct OGLDisplayState {
    // Held while the client's call-backs run; being recursive, it lets a call-back use these
    // functions again on the same thread.
    std::recursive_mutex lock;
    OGLInitDisplayCallback initDisplayCallback = nullptr;
    OGLDrawFrameCallback drawFrameCallback = nullptr;
    OGLEndDisplayCallback endDisplayCallback = nullptr;
    OGLInitGLCallback initGLCallback = nullptr;
    void* clientRef = nullptr;
    std::unique_ptr<GLHiddenContext> ctx;
    GLuint textures[MAX_TEXTURES] = {};
    int textureCount = 0;
    GLuint program = 0;
    int pictureHeight = 0;
};

OGLDisplayState& oglState()
{
    static OGLDisplayState state;
    return state;
}

void oglLogError(const char* text, int code) { TSLogImpl("%s  Error code is %d\n", text, code); }

// Each texel holds one pixel pair (Cb, Y0, Cr, Y1); the shader picks the
// luma of the pixel and converts video-range Y'CbCr to RGB, BT.709 for
// pictures 720 lines high or more, BT.601 below.
const char* const kOGLVertexShader = R"(#version 120
varying vec2 position;
void main() {
    position = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
})";

// For pixel 5, floor(2.5) + 0.5 samples the middle of texel 2, which holds pixels 4 and 5, and the
// odd remainder picks alpha, Y1. Luma 16 becomes 0 and 235 becomes 1; the clamp catches results
// outside 0 to 1.
const char* const kOGLFragmentShader = R"(#version 120
#extension GL_ARB_texture_rectangle : require
uniform sampler2DRect picture;
uniform vec3 crToRgb;
uniform vec3 cbToRgb;
varying vec2 position;
void main() {
    float x = floor(position.x);
    vec4 pair = texture2DRect(picture, vec2(floor(x * 0.5) + 0.5, position.y));
    float luma = mod(x, 2.0) < 1.0 ? pair.g : pair.a;
    float y = (luma * 255.0 - 16.0) / 219.0;
    float cb = (pair.r * 255.0 - 128.0) / 224.0;
    float cr = (pair.b * 255.0 - 128.0) / 224.0;
    gl_FragColor = vec4(clamp(vec3(y) + cr * crToRgb + cb * cbToRgb, 0.0, 1.0), 1.0);
})";

GLuint oglCompile(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        TSLogImpl("display shader: %s\n", log);
        oglLogError("glCompileShader failed", static_cast<int>(glGetError()));
    }
    // A shader that failed to compile is returned all the same; the link then fails and oglProgram
    // answers 0.
    return shader;
}

GLuint oglProgram(int height)
{
    GLuint program = glCreateProgram();
    GLuint vertex = oglCompile(GL_VERTEX_SHADER, kOGLVertexShader);
    GLuint fragment = oglCompile(GL_FRAGMENT_SHADER, kOGLFragmentShader);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        oglLogError("glLinkProgram failed", static_cast<int>(glGetError()));
        glDeleteProgram(program);
        return 0;
    }
    // glUniform acts on the program in use, so this comes before the uniforms are set.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    const bool hd = height >= 720;
    // R = Y + a Cr, G = Y - b Cb - c Cr, B = Y + d Cb.
    const float kr = hd ? 0.2126f : 0.299f, kb = hd ? 0.0722f : 0.114f, kg = 1.0f - kr - kb;
    // For 720 lines or more kg is 0.7152: Cr adds 1.5748 to red and takes 0.4681 from green, Cb
    // takes 0.1873 from green and adds 1.8556 to blue.
    glUniform3f(glGetUniformLocation(program, "crToRgb"), 2 * (1 - kr), -2 * (1 - kr) * kr / kg, 0);
    glUniform3f(glGetUniformLocation(program, "cbToRgb"), 0, -2 * (1 - kb) * kb / kg, 2 * (1 - kb));
    return program;
}

// An odd width rounds up, so the last pixel keeps a texel: 1440 gives 720, 5 gives 3.
int oglPairs(int width) { return (width + 1) / 2; }

} // namespace

extern "C" void setOGLCallbacks(OGLInitDisplayCallback initDisplay, OGLDrawFrameCallback drawFrame,
                                OGLEndDisplayCallback endDisplay, OGLInitGLCallback initGL, void* clientRef)
{
    // The set is replaced under one lock, so no draw sees a new call-back with the old clientRef.
    // A null entry selects the built-in path for that function alone.
    OGLDisplayState& s = oglState();
    std::lock_guard guard(s.lock);
    s.initDisplayCallback = initDisplay;
    s.drawFrameCallback = drawFrame;
    s.endDisplayCallback = endDisplay;
    s.initGLCallback = initGL;
    s.clientRef = clientRef;
}

extern "C" void init_display(int x, int y, int width, int height, int rowBytes, void** buffers, int count)
{
    OGLDisplayState& s = oglState();
    {
        std::lock_guard guard(s.lock);
        // A client's call-back takes over the whole set-up: no context is made and init_gl is not
        // called from here.
        if (s.initDisplayCallback) {
            s.initDisplayCallback(x, y, width, height, rowBytes, buffers, count, s.clientRef);
            return;
        }
        std::string reason;
        s.ctx = GLHiddenContext::create(width, height, &reason);
        if (!s.ctx) {
            TSLogImpl("built-in display: %s\n", reason.c_str());
            oglLogError("HGLCreateContext failed", -1);
            return;
        }
        if (!s.ctx->makeCurrent())
            oglLogError("HGLSetCurrentContext failed", -1);
    }
    // Must run while the context is still current on this thread, or the built-in init_gl returns
    // at once, leaving no textures for draw_frame to use.
    init_gl(width, height, rowBytes, buffers, count);
    std::lock_guard guard(s.lock);
    // The drawing thread takes the context from here.
    if (s.ctx && s.ctx->isCurrent())
        GLHiddenContext::clearCurrent();
}

extern "C" void init_gl(int width, int height, int rowBytes, void** buffers, int count)
{
    OGLDisplayState& s = oglState();
    std::lock_guard guard(s.lock);
    if (s.initGLCallback) {
        s.initGLCallback(width, height, rowBytes, buffers, count, s.clientRef);
        return;
    }
    if (!s.ctx || !s.ctx->isCurrent())
        return;
    glDrawBuffer(GL_BACK);
    glViewport(0, 0, s.ctx->width(), s.ctx->height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row length counts texels of 4 bytes: 2880 bytes are 720 texels, and padding at the end of a
    // row is skipped.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / 4);
    glEnable(GL_TEXTURE_RECTANGLE);
    s.textureCount = std::clamp(count, 0, MAX_TEXTURES);
    s.pictureHeight = height;
    glGenTextures(s.textureCount, s.textures);
    for (int i = 0; i < s.textureCount; ++i) {
        glBindTexture(GL_TEXTURE_RECTANGLE, s.textures[i]);
        // Texels are pixel pairs: blending neighbours would mix luma and
        // chroma, so the texture is sampled as it is.
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, oglPairs(width), height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     buffers ? buffers[i] : nullptr);
    }
    s.program = oglProgram(height);
    if (GLenum error = glGetError())
        oglLogError("init_gl failed", static_cast<int>(error));
}

extern "C" void draw_frame(void* pixels, int width, int height, int rowBytes, int targetIndex)
{
    OGLDisplayState& s = oglState();
    std::lock_guard guard(s.lock);
    if (s.drawFrameCallback) {
        s.drawFrameCallback(pixels, width, height, rowBytes, targetIndex, s.clientRef);
        return;
    }
    if (!s.ctx || targetIndex < 0 || targetIndex >= s.textureCount || !pixels)
        return;
    // The first picture drawn on a thread takes the context and keeps it, so later ones skip the
    // switch.
    if (!s.ctx->isCurrent() && !s.ctx->makeCurrent()) {
        oglLogError("HGLSetCurrentContext failed", -1);
        return;
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, s.textures[targetIndex]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / 4);
    // Rewrites the storage that init_gl allocated, so width and height must not exceed those given
    // there.
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, oglPairs(width), height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glUseProgram(s.program);
    // The picture's first row at the top.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Rectangle textures take coordinates in texels, not 0 to 1. Here they run in pixels and the
    // shader halves x; row 0 goes with y = 1, the top edge.
    glBegin(GL_QUADS);
    glTexCoord2f(w, h);
    glVertex2f(1, 0);
    glTexCoord2f(0, h);
    glVertex2f(0, 0);
    glTexCoord2f(0, 0);
    glVertex2f(0, 1);
    glTexCoord2f(w, 0);
    glVertex2f(1, 1);
    glEnd();
    glFlush();
    if (GLenum error = glGetError())
        oglLogError("draw_frame failed", static_cast<int>(error));
}

extern "C" int end_display(int count)
{
    OGLDisplayState& s = oglState();
    std::lock_guard guard(s.lock);
    if (s.endDisplayCallback)
        return s.endDisplayCallback(count, s.clientRef);
    if (!s.ctx)
        return 0;
    if (!s.ctx->isCurrent() && !s.ctx->makeCurrent())
        oglLogError("HGLSetCurrentContext failed", -1);
    // GL objects can be deleted only through a current context; when it could not be taken, only
    // the bookkeeping below is reset.
    if (s.ctx->isCurrent()) {
        glDeleteTextures(std::clamp(count, 0, s.textureCount), s.textures);
        if (s.program)
            glDeleteProgram(s.program);
    }
    s.program = 0;
    s.textureCount = 0;
    GLHiddenContext::clearCurrent();
    s.ctx.reset();
    return 0;
}

void ogl_display_release_thread()
{
    OGLDisplayState& s = oglState();
    std::lock_guard guard(s.lock);
    // Does nothing on a thread that does not hold the context, or when the built-in display never
    // made one.
    if (s.ctx && s.ctx->isCurrent())
        GLHiddenContext::clearCurrent();
}
