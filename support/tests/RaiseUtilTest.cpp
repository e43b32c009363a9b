// The check-and-raise helpers, the exported names and the OpenGL variants.
#include "support/RaiseUtil.h"
#include "support/TorvelSupportVersion.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

// The reason of the exception the call raises, or nothing when it returns.
template <class Call>
std::optional<std::string> reasonRaisedBy(Call&& call) {
    // Only LMException is caught, so an exception of another type escapes and fails the test.
    // Every exception caught here must also carry the generic name and no user info. The reason is
    // returned as a std::string and so outlives the exception.
    try {
        call();
    } catch (const LMException& e) {
        EXPECT_EQ(e.name(), LMGenericException);
        EXPECT_EQ(e.userInfo(), nullptr);
        return e.reason()->utf8();
    }
    // Kept distinct from an exception whose reason is empty.
    return std::nullopt;
}

TEST(RaiseUtil, EachHelperRaisesOnlyWhenItsTestHolds) {
    auto message = LMString::string("Error calling EndMediaEdits()");
    const LMString* m = message.get();
    // Only the address is used, as a non-null pointer. That the object holds 0 must not matter,
    // because the nil helpers test the pointer and not what it points to.
    int object = 0;
    using Condition = void (*)(int32_t, const LMString*);
    using Nil = void (*)(const void*, const LMString*);
    // Any non-zero value counts as true, so -1 raises through RaiseIf while 2 and -5 pass the
    // "not" helpers. The error helpers raise for positive codes as well as negative ones and
    // append the code in decimal. INT32_MIN is included because its magnitude does not fit in an
    // int32_t, so negating it to print the digits would overflow.
    struct ConditionCase {
        const char* name;
        Condition helper;
        int32_t value;
        const char* reason; // null: no exception
    } conditionCases[] = {
        {"RaiseIf 1", RaiseIf_Private, 1, "Error calling EndMediaEdits()"},
        {"RaiseIf -1", RaiseIf_Private, -1, "Error calling EndMediaEdits()"},
        {"RaiseIf 0", RaiseIf_Private, 0, nullptr},
        {"ThrowIf 7", ThrowIf_Private, 7, "Error calling EndMediaEdits()"},
        {"ThrowIf 0", ThrowIf_Private, 0, nullptr},
        {"RaiseIfNot 0", RaiseIfNot_Private, 0, "Error calling EndMediaEdits()"},
        {"RaiseIfNot 1", RaiseIfNot_Private, 1, nullptr},
        {"RaiseIfNot 2", RaiseIfNot_Private, 2, nullptr},
        {"ThrowIfNot 0", ThrowIfNot_Private, 0, "Error calling EndMediaEdits()"},
        {"ThrowIfNot -5", ThrowIfNot_Private, -5, nullptr},
        {"RaiseIfErr -50", RaiseIfErr_Private, -50, "Error calling EndMediaEdits() (Error code = -50)"},
        {"RaiseIfErr 3", RaiseIfErr_Private, 3, "Error calling EndMediaEdits() (Error code = 3)"},
        {"RaiseIfErr min", RaiseIfErr_Private, INT32_MIN, "Error calling EndMediaEdits() (Error code = -2147483648)"},
        {"RaiseIfErr 0", RaiseIfErr_Private, 0, nullptr},
        {"ThrowIfErr -43", ThrowIfErr_Private, -43, "Error calling EndMediaEdits() (Error code = -43)"},
        {"ThrowIfErr 0", ThrowIfErr_Private, 0, nullptr},
    };
    for (const auto& c : conditionCases) {
        SCOPED_TRACE(c.name);
        auto reason = reasonRaisedBy([&] { c.helper(c.value, m); });
        if (c.reason)
            EXPECT_EQ(reason, std::string(c.reason));
        else
            EXPECT_FALSE(reason);
    }
    // Both pointer helpers must behave alike, raising for null and returning for any other
    // address.
    for (Nil helper : {RaiseIfNil_Private, ThrowIfNil_Private}) {
        EXPECT_EQ(reasonRaisedBy([&] { helper(nullptr, m); }), std::string("Error calling EndMediaEdits()"));
        EXPECT_FALSE(reasonRaisedBy([&] { helper(&object, m); }));
    }
    // A message holding conversions is text, not a format.
    auto percent = LMString::string("100% %@ %s done");
    // Used as a format, this text would make "%@" and "%s" fetch arguments that were never passed.
    // The error variant adds a number to the message and must still leave these conversions as
    // they are.
    EXPECT_EQ(reasonRaisedBy([&] { RaiseIf_Private(1, percent.get()); }), std::string("100% %@ %s done"));
    EXPECT_EQ(reasonRaisedBy([&] { ThrowIfErr_Private(-1, percent.get()); }),
              std::string("100% %@ %s done (Error code = -1)"));
}

TEST(RaiseUtil, LibraryIdentity) {
    EXPECT_EQ(TorvelSupportVersionNumber, 33.0);
    // The cast is there because EXPECT_STREQ compares plain char strings. The match includes the
    // final newline, and the leading "@(#)" is the marker that the Unix what command searches for.
    EXPECT_STREQ(reinterpret_cast<const char*>(TorvelSupportVersionString),
                 "@(#)PROGRAM:TorvelSupport  PROJECT:TorvelSupport-33  DEVELOPER:root  BUILT:Mar 30 2005 17:44:46\n");
}

TEST(RaiseUtil, ExportsExactlyTheUndecoratedNames) {
    // Reads the dynamic symbol table, which is what other binaries can link against, and leaves
    // out symbols the library merely imports.
    const auto nm = torvel::testsupport::RunTool({"nm", "-D", "--defined-only", TORVEL_SUPPORT_LIBRARY});
    ASSERT_TRUE(nm.started);
    std::set<std::string> exported;
    for (const std::string& line : torvel::testsupport::Lines(nm.out)) {
        char kind = 0;
        char name[400] = {};
        // A line of nm output is address, kind, name. The address is skipped and not counted, so a
        // full match returns 2. The width 399 leaves room for the terminator in a 400-byte array;
        // a longer name is cut, which does no harm to the prefix test below. Undefined and weak
        // undefined kinds are not exports.
        if (std::sscanf(line.c_str(), "%*s %c %399s", &kind, name) == 2 && kind != 'U' && kind != 'w' && kind != 'v')
            exported.insert(name);
    }
    // A function compiled with C++ linkage would be listed under a mangled name starting with _Z
    // and so not be found here. Further exported names are allowed as long as they pass the
    // framework check below.
    for (const char* name : {"RaiseIf_Private", "RaiseIfNot_Private", "RaiseIfNil_Private", "RaiseIfErr_Private",
                             "RaiseIfGLErr_Private", "ThrowIf_Private", "ThrowIfNot_Private", "ThrowIfNil_Private",
                             "ThrowIfErr_Private", "ThrowIfGLErr_Private", "KXLogChannels", "ResetKXLogChannels",
                             "KXLogImpl", "TorvelSupportVersionNumber", "TorvelSupportVersionString"})
        EXPECT_TRUE(exported.count(name)) << name;
    // The framework code inside the library stays private to it: no member,
    // vtable or type information of a framework class is exported (exported
    // functions may still take framework strings as arguments).
    auto frameworkMember = [](const std::string& name) {
        // Mangled prefixes of a nested name, a const member function, a vtable, type information
        // and a type information name.
        for (const char* prefix : {"_ZN", "_ZNK", "_ZTV", "_ZTI", "_ZTS"}) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            std::size_t at = std::strlen(prefix);
            while (at < name.size() && name[at] >= '0' && name[at] <= '9')
                ++at;
            // A class name is mangled as its length followed by its text. For _ZNK8LMString4utf8Ev
            // the prefix _ZN matches but is followed by K, not a digit, so the loop goes on to
            // _ZNK, skips the 8 and finds LM. A plain function taking an LMString starts with _Z
            // and a digit, matches no prefix and is accepted.
            if (at > std::strlen(prefix) && name.compare(at, 2, "LM") == 0)
                return true;
        }
        return false;
    };
    for (const auto& name : exported)
        EXPECT_FALSE(frameworkMember(name)) << name;
}

// An OpenGL context on Mesa without a window or display.
class SurfacelessContext {
public:
    // Any step may fail on a machine without suitable drivers. The constructor then returns with
    // mCurrent still false, so a caller must check current() before using OpenGL.
    SurfacelessContext() {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return;
        mDisplay = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // The order matters, since each step needs the one before it. EGL starts out bound to
        // OpenGL ES, so without eglBindAPI the context would not be a desktop OpenGL one.
        if (mDisplay == EGL_NO_DISPLAY || !eglInitialize(mDisplay, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return;
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        // The call can succeed and still find no configuration, hence the check of count. A null
        // configuration is accepted only where EGL supports contexts without one; elsewhere
        // creating the context fails and current() stays false.
        if (!eglChooseConfig(mDisplay, attributes, &config, 1, &count) || count < 1)
            config = nullptr;
        mContext = eglCreateContext(mDisplay, config, EGL_NO_CONTEXT, nullptr);
        mCurrent = mContext != EGL_NO_CONTEXT && eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext);
    }
    // The context is released from the thread first, because EGL defers destroying one that is
    // still current. This also cleans up after a constructor that stopped halfway, when there may
    // be a display but no context.
    ~SurfacelessContext() {
        if (mDisplay != EGL_NO_DISPLAY) {
            eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (mContext != EGL_NO_CONTEXT)
                eglDestroyContext(mDisplay, mContext);
            eglTerminate(mDisplay);
            eglReleaseThread();
        }
    }
    bool current() const { return mCurrent; }

private:
    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLContext mContext = EGL_NO_CONTEXT;
    bool mCurrent = false;
};

TEST(RaiseUtil, OpenGLVariantsTakeThePendingError) {
    auto message = LMString::string("glTexImage2D");
    // No context current: nothing is pending.
    EXPECT_FALSE(reasonRaisedBy([&] { RaiseIfGLErr_Private(message.get()); }));

    // Created only after the check above, which needs a thread with no current context.
    SurfacelessContext context;
    if (!context.current())
        GTEST_SKIP() << "no surfaceless EGL context on this machine";
    // A new context has no error recorded, so having one current is not enough to raise.
    EXPECT_FALSE(reasonRaisedBy([&] { RaiseIfGLErr_Private(message.get()); }));
    using Helper = void (*)(const LMString*);
    for (Helper helper : {RaiseIfGLErr_Private, ThrowIfGLErr_Private}) {
        // The error has to be caused again for each helper, because reading it with glGetError
        // also clears it.
        glEnable(0x7FFF); // not a capability: GL_INVALID_ENUM
        // The description of the OpenGL error comes first and the caller's message after the
        // comma, and both variants must give the same text.
        EXPECT_EQ(reasonRaisedBy([&] { helper(message.get()); }), std::string("OpenGL error: invalid enumerant, glTexImage2D"));
        // Raised once; the error is no longer pending.
        EXPECT_FALSE(reasonRaisedBy([&] { helper(message.get()); }));
    }
}

} // namespace
