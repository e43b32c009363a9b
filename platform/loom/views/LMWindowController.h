#pragma once
// Window controllers own a window, usually built from a named layout: the
// interface resources of the application, built in code and registered by
// name. A layout builds its window and connects the owner's outlets; the
// controller then hears windowDidLoad (and awakeFromLayout, the hook the
// interface files' objects know).

#include "platform/loom/views/LMResponder.h"
#include "platform/loom/views/LMWindow.h"

#include <functional>
#include <string>
#include <string_view>

class LMLayout {
public:
    // Builds the layout's window for the owner (connecting its outlets);
    // may raise.
    using Builder = std::function<LMRef<LMWindow>(LMObject* owner)>;
    // A later registration under the same name replaces the earlier one.
    static void registerLayout(std::string_view name, Builder builder);
    static bool hasLayout(std::string_view name);
    // Raises LMGenericException "no layout named <name>" for an unknown name.
    static LMRef<LMWindow> load(std::string_view name, LMObject* owner);
};

class LMWindowController : public LMResponder {
public:
    LMWindowController();
    explicit LMWindowController(LMWindow* window);
    ~LMWindowController() override;

    // The layout the window comes from; empty for none.
    virtual std::string windowLayoutName() const { return mLayoutName; }
    void setWindowLayoutName(std::string_view name) { mLayoutName = std::string(name); }

    // Loads the window on first use.
    LMWindow* window();
    void setWindow(LMWindow* window);
    bool isWindowLoaded() const noexcept { return static_cast<bool>(mWindow); }
    // Builds the window from the layout (raises when that fails).
    virtual void loadWindow();
    virtual void windowDidLoad() {}
    virtual void awakeFromLayout() {}

    virtual void showWindow(LMObject* sender);
    virtual void close();

    LMResponder* nextResponder() const override;

private:
    LMRef<LMWindow> mWindow;
    std::string mLayoutName;
};
