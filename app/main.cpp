// The torvel program: the application object, the core's entry points of
// the shell, the launch checks and the event loop.
#include "IdleSubsystems.h"
#include "ShellNeighbours.h"
#include "TimelineNeighbours.h"

#include "core/RKServiceRegistry.h"
#include "media/KXVideoFactory.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXApplication.h"
#include "shell/KXLaunch.h"
#include "shell/KXShellServices.h"
#include "shell/KXTimelineToggle.h"
#include "platform/loom/views/LMSlider.h"
#include "timeline/KXTimelineScrollView.h"
#include "timeline/KXTimelineView.h"

#include <cstdio>
#include <cstring>

namespace {

// "--quit-after-launch" lets the tests start the program, see it come up
// and end; the launch otherwise runs as the user's would.
class TorvelController final : public KXAppController {
public:
    explicit TorvelController(bool quitAfterLaunch) : mQuitAfterLaunch(quitAfterLaunch) {}
    void applicationDidFinishLaunching() override
    {
        // The video format objects follow the project's format (the default
        // format's preference while no project is open).
        KXVideoFactory::reconfigure();
        KXAppController::applicationDidFinishLaunching();
        if (applicationIsTerminating())
            return;
        const LMBundle* main = LMBundle::mainBundle();
        LMWindow* window = projectWindow();
        LMRect content = window ? window->contentRectForFrameRect(window->frame()) : LMZeroRect;
        std::fprintf(stderr, "Torvel started (resources in %s): window %s %.0f x %.0f\n",
                     main ? main->bundlePath().c_str() : "no bundle", window && window->isVisible() ? "shown" : "hidden",
                     content.size.width, content.size.height);
        if (mQuitAfterLaunch)
            LMApplicationTerminate(0);
    }

    // The timeline view in its scroll view, with the zoom slider left of
    // the horizontal scroll bar.
    LMRef<LMView> makeClipViewer(LMRect frame) override
    {
        mScrollView = LMMake<KXTimelineScrollView>(frame);
        mScrollView->setHasHorizontalScroller(true);
        mScrollView->setHasVerticalScroller(false);
        const LMSize content = mScrollView->contentSize();
        mTimelineView = LMMake<KXTimelineView>(LMMakeRect(0, 0, content.width, content.height));
        mTimelineView->setAutoresizingMask(LMViewHeightSizable);
        mScrollView->setDocumentView(mTimelineView.get());
        auto sliderView = LMMake<LMView>(LMMakeRect(0, 0, kZoomSliderWidth, 15));
        mZoomSlider = LMMake<LMSlider>(LMMakeRect(2, 0, kZoomSliderWidth - 4, 15));
        mZoomSlider->setAutoresizingMask(LMViewWidthSizable);
        mZoomSlider->setMinValue(1.0);
        mZoomSlider->setMaxValue(5.0);
        mZoomSlider->setDoubleValue(1.0);
        sliderView->addSubview(mZoomSlider.get());
        KXTimelineView* view = mTimelineView.get();
        mZoomSlider->setActionHandler(
            [view, slider = mZoomSlider.get()](LMObject*) { view->setZoom(slider->floatValue(), false, slider); });
        mScrollView->setZoomSliderParentView(sliderView.get());
        mScrollView->setZoomSlider(mZoomSlider.get());
        mTimelineView->setZoomSlider(mZoomSlider.get());
        return mScrollView;
    }

    void clipViewerDidAwakeFromLayout() override
    {
        mScrollView->awakeFromLayout();
        KXTimelineToggle* toggle = timelineToggle();
        KXTimelineView* view = mTimelineView.get();
        mTimelineView->setTimelineToggle(toggle);
        if (toggle) {
            // The toggle sends its action only when it has a target.
            toggle->setTarget(this);
            toggle->setActionHandler([view, toggle](LMObject*) { view->changeView(toggle); });
        }
        mTimelineView->awakeFromLayout();
        mTimelineView->positionTracks(0.0f);
        mTimelineView->tracksDidChangeAdjustFrame();
    }

private:
    static constexpr float kZoomSliderWidth = 80;
    bool mQuitAfterLaunch;
    LMRef<KXTimelineScrollView> mScrollView;
    LMRef<KXTimelineView> mTimelineView;
    LMRef<LMSlider> mZoomSlider;
};

} // namespace

int main(int argc, char** argv)
{
    const bool quit = argc > 1 && std::strcmp(argv[1], "--quit-after-launch") == 0;
    KXApplication::install();
    // The process manager lists this process under the application's signature.
    FLRegisterProcess(FourCC("Qlmk"), "Torvel");
    KXShellServices shell;
    RKInstallShellServices(&shell);
    ShellNeighbours neighbours;
    IdleSubsystems idle;
    TimelineNeighbours timeline;
    TorvelController controller(quit);
    const int status = KXProgramMain(argc, argv, &controller);
    RKInstallShellServices(nullptr);
    return status;
}
