#pragma once
// Showing decoded pictures (packed 4:2:2, Cb Y0 Cr Y1, two bytes a pixel)
// through OpenGL. Each step goes to the client's call-back when one is
// installed for it, else to the library's own display: a hidden OpenGL
// surface of the picture's size (no window system is needed) with one
// texture per picture buffer, converted to RGB as it is drawn. One display
// at a time: the call-backs and the built-in display are process-wide.
//
// The built-in context is current on one thread at a time: init_display
// leaves it free for the thread that draws, draw_frame takes it, and the
// drawing thread lets it go (ogl_display_release_thread) before
// end_display takes it back to clean up.

#define MAX_TEXTURES 5

extern "C" {

typedef void (*OGLInitDisplayCallback)(int x, int y, int width, int height, int rowBytes, void** buffers, int count,
                                       void* clientRef);
typedef void (*OGLDrawFrameCallback)(void* pixels, int width, int height, int rowBytes, int targetIndex,
                                     void* clientRef);
typedef int (*OGLEndDisplayCallback)(int count, void* clientRef);
typedef void (*OGLInitGLCallback)(int width, int height, int rowBytes, void** buffers, int count, void* clientRef);

// Any may be null (that step is then the library's own).
void setOGLCallbacks(OGLInitDisplayCallback initDisplay, OGLDrawFrameCallback drawFrame,
                     OGLEndDisplayCallback endDisplay, OGLInitGLCallback initGL, void* clientRef);
void init_display(int x, int y, int width, int height, int rowBytes, void** buffers, int count);
void init_gl(int width, int height, int rowBytes, void** buffers, int count);
// targetIndex names the buffer (and its texture), below MAX_TEXTURES.
void draw_frame(void* pixels, int width, int height, int rowBytes, int targetIndex);
// The client's answer, or 0 for the built-in display.
int end_display(int count);
}

// The built-in display's context leaves the calling thread.
void ogl_display_release_thread();
