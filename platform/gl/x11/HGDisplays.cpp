// The active displays from the X server (RandR CRTCs, or whole X screens
// where RandR is missing) and their renderers from GLX's renderer query.
#include "platform/gl/HGDisplays.h"

#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

// X errors (a CRTC going away between two requests, a server without an
// extension) must not end the process, as Xlib's default handler would:
// while a query runs they are ignored, and what they would fill stays empty.
// Nor must a server that goes away: Xlib would end the process at the next
// request; here the connection is marked broken, the query fails as with no
// server, and the next query connects again.
std::mutex gQueryLock;
int IgnoreError(Display*, XErrorEvent*) { return 0; }
int IgnoreIOError(Display*) { return 0; }

// One connection to the server named by DISPLAY serves every query of the
// process (a server busy with other clients' connections refuses new ones
// for a moment, so opening one per query would fail at random); a change of
// DISPLAY opens a connection to the new server.
class XServerConnection {
public:
    XServerConnection() : mLock(gQueryLock)
    {
        mPreviousHandler = XSetErrorHandler(IgnoreError);
        mPreviousIOHandler = XSetIOErrorHandler(IgnoreIOError);
        const char* name = std::getenv("DISPLAY");
        const std::string wanted = name ? name : "";
        Shared& shared = Connection();
        // A server that went away (or was replaced under the same name)
        // shows on the first round trip.
        if (shared.display && shared.name == wanted && !shared.broken)
            XSync(shared.display, False);
        if (shared.display && (shared.name != wanted || shared.broken)) {
            XCloseDisplay(shared.display);
            shared.display = nullptr;
            shared.broken = false;
        }
        if (shared.name != wanted)
            shared.openFailed = false;
        shared.name = wanted;
        // A name that could not be opened before is tried once, not for a
        // while: with no server there, every query would wait.
        const int attempts = shared.openFailed ? 1 : 20;
        for (int attempt = 0; !shared.display && !wanted.empty() && attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            shared.display = XOpenDisplay(wanted.c_str());
            if (shared.display)
                XSetIOErrorExitHandler(shared.display, MarkBroken, &shared);
        }
        shared.openFailed = !shared.display && !wanted.empty();
        mShared = &shared;
    }
    ~XServerConnection()
    {
        XSetIOErrorHandler(mPreviousIOHandler);
        XSetErrorHandler(mPreviousHandler);
    }
    XServerConnection(const XServerConnection&) = delete;
    XServerConnection& operator=(const XServerConnection&) = delete;
    // Null with no server, or once the server went away.
    Display* display() const noexcept { return mShared->broken ? nullptr : mShared->display; }
    // Whether the server went away during this query.
    bool broken() const noexcept { return mShared->broken; }

private:
    struct Shared {
        std::string name;
        Display* display = nullptr;
        bool broken = false;
        bool openFailed = false;
        Shared() = default;
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        // The connection is closed as the process ends: the extensions set
        // up on it (the OpenGL one with the renderer's screen it made for
        // the renderer query, the screen-resize one) let go of their
        // records of it only when it closes. One whose server went away is
        // left as it is: closing it would run no extension's farewell and
        // strand their records.
        ~Shared()
        {
            std::lock_guard<std::mutex> hold(gQueryLock);
            if (!display)
                return;
            auto* previous = XSetErrorHandler(IgnoreError);
            auto* previousIO = XSetIOErrorHandler(IgnoreIOError);
            if (!broken)
                XSync(display, False);
            if (!broken) {
                XCloseDisplay(display);
                display = nullptr;
            }
            XSetIOErrorHandler(previousIO);
            XSetErrorHandler(previous);
        }
    };
    static Shared& Connection()
    {
        static Shared shared;
        return shared;
    }
    static void MarkBroken(Display*, void* shared) { static_cast<Shared*>(shared)->broken = true; }
    std::lock_guard<std::mutex> mLock;
    int (*mPreviousHandler)(Display*, XErrorEvent*) = nullptr;
    int (*mPreviousIOHandler)(Display*) = nullptr;
    Shared* mShared = nullptr;
};

struct ActiveDisplay {
    HGDisplayID id = 0;
    int screen = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    HGDisplayMode mode;
};

long BitsPerPixelOfDepth(Display* display, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    long bits = depth;
    for (int i = 0; formats && i < count; ++i)
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    if (formats)
        XFree(formats);
    return bits;
}

bool RefreshRateOf(const XRRScreenResources* resources, RRMode modeID, double* rate)
{
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& mode = resources->modes[i];
        if (mode.id != modeID)
            continue;
        double lines = mode.vTotal;
        if (mode.modeFlags & RR_DoubleScan)
            lines *= 2;
        if (mode.modeFlags & RR_Interlace)
            lines /= 2;
        if (mode.dotClock == 0 || mode.hTotal == 0 || lines <= 0)
            return false;
        *rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
        return true;
    }
    return false;
}

void AddScreenDisplays(Display* display, int screen, bool haveRandR, std::vector<ActiveDisplay>* out)
{
    const Window root = RootWindow(display, screen);
    HGDisplayMode depthOnly;
    depthOnly.hasBitsPerPixel = true;
    depthOnly.bitsPerPixel = BitsPerPixelOfDepth(display, DefaultDepth(display, screen));
    const std::size_t before = out->size();
    if (haveRandR) {
        if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
            for (int c = 0; c < resources->ncrtc; ++c) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
                if (!crtc)
                    continue;
                if (crtc->mode != None && crtc->noutput > 0 && crtc->width > 0 && crtc->height > 0) {
                    ActiveDisplay d;
                    d.id = static_cast<HGDisplayID>(resources->crtcs[c]);
                    d.screen = screen;
                    d.x = crtc->x;
                    d.y = crtc->y;
                    d.width = static_cast<int>(crtc->width);
                    d.height = static_cast<int>(crtc->height);
                    d.mode = depthOnly;
                    d.mode.hasRefreshRate = RefreshRateOf(resources, crtc->mode, &d.mode.refreshRate);
                    out->push_back(d);
                }
                XRRFreeCrtcInfo(crtc);
            }
            XRRFreeScreenResources(resources);
        }
    }
    if (out->size() == before) {
        // No RandR, or no lit CRTC reported: the X screen is the display.
        ActiveDisplay d;
        d.id = static_cast<HGDisplayID>(root);
        d.screen = screen;
        d.width = DisplayWidth(display, screen);
        d.height = DisplayHeight(display, screen);
        d.mode = depthOnly;
        out->push_back(d);
    }
}

// Every active display, or false when there is no X server.
bool ListDisplays(const XServerConnection& connection, std::vector<ActiveDisplay>* out)
{
    Display* display = connection.display();
    if (!display)
        return false;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    const bool haveRandR = XRRQueryExtension(display, &eventBase, &errorBase) &&
                           XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 3));
    for (int screen = 0; screen < ScreenCount(display); ++screen)
        AddScreenDisplays(display, screen, haveRandR, out);
    return !connection.broken();
}

const ActiveDisplay* Find(const std::vector<ActiveDisplay>& displays, HGDisplayID id)
{
    for (const ActiveDisplay& d : displays)
        if (d.id == id)
            return &d;
    return nullptr;
}

std::int32_t BytesFromMegabytes(unsigned megabytes)
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(megabytes) << 20;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
}

// The renderers of an X screen from GLX's renderer query; none when the
// query is missing, nothing when the server offers no OpenGL at all.
std::optional<std::vector<HGRendererInfo::Renderer>> QueryRenderers(Display* display, int screen)
{
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase))
        return std::nullopt;
    std::vector<HGRendererInfo::Renderer> renderers;
    const char* extensions = glXQueryExtensionsString(display, screen);
    const auto queryInteger = reinterpret_cast<PFNGLXQUERYRENDERERINTEGERMESAPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXQueryRendererIntegerMESA")));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_query_renderer") || !queryInteger)
        return renderers;
    // Mesa answers for renderer 0 only, the one that drives the screen; the
    // bound keeps a server that answers every index from looping.
    for (int index = 0; index < 8; ++index) {
        unsigned accelerated = 0;
        if (!queryInteger(display, screen, index, GLX_RENDERER_ACCELERATED_MESA, &accelerated))
            break;
        unsigned vendor = 0;
        unsigned device = 0;
        unsigned megabytes = 0;
        queryInteger(display, screen, index, GLX_RENDERER_VENDOR_ID_MESA, &vendor);
        queryInteger(display, screen, index, GLX_RENDERER_DEVICE_ID_MESA, &device);
        queryInteger(display, screen, index, GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes);
        HGRendererInfo::Renderer r;
        r.rendererID = static_cast<std::int32_t>(((vendor & 0xFFFFu) << 16) | (device & 0xFFFFu));
        r.accelerated = accelerated != 0;
        r.videoMemory = BytesFromMegabytes(megabytes);
        r.textureMemory = r.videoMemory;
        renderers.push_back(r);
    }
    return renderers;
}

} // namespace

HGError HGGetActiveDisplayList(std::uint32_t maxDisplays, HGDisplayID* displays, std::uint32_t* displayCount)
{
    if (!displayCount)
        return kHGErrorIllegalArgument;
    *displayCount = 0;
    XServerConnection connection;
    std::vector<ActiveDisplay> list;
    if (!ListDisplays(connection, &list))
        return kHGErrorFailure;
    if (!displays) {
        *displayCount = static_cast<std::uint32_t>(list.size());
        return kHGErrorSuccess;
    }
    const std::size_t n = std::min<std::size_t>(list.size(), maxDisplays);
    for (std::size_t i = 0; i < n; ++i)
        displays[i] = list[i].id;
    *displayCount = static_cast<std::uint32_t>(n);
    return kHGErrorSuccess;
}

HGDisplayBounds HGDisplayGetBounds(HGDisplayID id)
{
    XServerConnection connection;
    std::vector<ActiveDisplay> list;
    HGDisplayBounds bounds;
    if (ListDisplays(connection, &list))
        if (const ActiveDisplay* d = Find(list, id))
            bounds = {double(d->x), double(d->y), double(d->width), double(d->height)};
    return bounds;
}

bool HGDisplayCurrentMode(HGDisplayID id, HGDisplayMode* mode)
{
    XServerConnection connection;
    std::vector<ActiveDisplay> list;
    if (!mode || !ListDisplays(connection, &list))
        return false;
    const ActiveDisplay* d = Find(list, id);
    if (!d)
        return false;
    *mode = d->mode;
    return true;
}

HGOpenGLDisplayMask HGDisplayIDToOpenGLDisplayMask(HGDisplayID id)
{
    XServerConnection connection;
    std::vector<ActiveDisplay> list;
    if (!ListDisplays(connection, &list))
        return 0;
    for (std::size_t i = 0; i < list.size() && i < 32; ++i)
        if (list[i].id == id)
            return HGOpenGLDisplayMask(1) << i;
    return 0;
}

std::vector<HGScreenDevice> HGGetScreenDevices()
{
    XServerConnection connection;
    std::vector<ActiveDisplay> list;
    std::vector<HGScreenDevice> devices;
    if (!ListDisplays(connection, &list))
        return devices;
    for (const ActiveDisplay& d : list) {
        HGScreenDevice device;
        device.top = d.y;
        device.left = d.x;
        device.bottom = d.y + d.height;
        device.right = d.x + d.width;
        devices.push_back(device);
    }
    return devices;
}

HGRendererInfo::HGRendererInfo(std::vector<Renderer> renderers) : mRenderers(std::move(renderers)) {}
HGRendererInfo::~HGRendererInfo() = default;

std::int32_t HGRendererInfo::rendererCount() const noexcept { return static_cast<std::int32_t>(mRenderers.size()); }

bool HGRendererInfo::describe(std::int32_t index, HGRendererProperty property, std::int32_t* value) const
{
    if (!value || index < 0 || index >= rendererCount())
        return false;
    const Renderer& r = mRenderers[static_cast<std::size_t>(index)];
    switch (property) {
    case HGRendererProperty::rendererID: *value = r.rendererID; return true;
    case HGRendererProperty::accelerated: *value = r.accelerated ? 1 : 0; return true;
    case HGRendererProperty::videoMemory: *value = r.videoMemory; return true;
    case HGRendererProperty::textureMemory: *value = r.textureMemory; return true;
    }
    return false;
}

std::unique_ptr<HGRendererInfo> HGRendererInfo::query(HGOpenGLDisplayMask mask)
{
    XServerConnection connection;
    Display* display = connection.display();
    std::vector<ActiveDisplay> list;
    if (mask == 0 || !ListDisplays(connection, &list))
        return nullptr;
    int position = 0;
    while (!(mask & (HGOpenGLDisplayMask(1) << position)))
        ++position;
    if (static_cast<std::size_t>(position) >= list.size())
        return nullptr;
    const int screen = list[static_cast<std::size_t>(position)].screen;

    // Loading the OpenGL driver to ask takes a while, and a screen's
    // renderer stays for the server's life: the answer is kept per server
    // and screen.
    static std::map<std::pair<std::string, int>, std::vector<Renderer>> known;
    const auto key = std::make_pair(std::string(DisplayString(display)), screen);
    auto found = known.find(key);
    if (found == known.end()) {
        std::optional<std::vector<Renderer>> renderers = QueryRenderers(display, screen);
        if (!renderers || connection.broken())
            return nullptr;
        found = known.emplace(key, std::move(*renderers)).first;
    }
    std::vector<Renderer> renderers = found->second;
    return std::make_unique<HGRendererInfo>(std::move(renderers));
}
