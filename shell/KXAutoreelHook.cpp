/*
 * The command prepares the windows and project at once, then leaves the stored run to a delayed
 * call, with gBusy refusing repeats in between.
 */
#include "shell/KXAutoreelHook.h"

#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMPerform.h"
#include "shell/KXAppController.h"
#include "shell/KXWelcomeWindowController.h"

#include <cstdio>

namespace {

std::function<void()>& autoreelRun()
{
    static std::function<void()> run;
    return run;
}

bool gBusy = false;

void delayedMakeAutoreel()
{
    // The destructor clears gBusy on every way out, including the early return and exceptions not
    // caught below; otherwise the command would stay refused.
    struct Done {
        ~Done() { gBusy = false; }
    } done;
    // Asked again because the project may have closed during the delay.
    if (!autoreelRun() || !RKIsProjectOpen())
        return;
    try {
        autoreelRun()();
    } catch (const LMException& failure) {
        std::fprintf(stderr, "Torvel: the automatic movie ended with %s\n", failure.what());
    }
}

} // namespace

void KXInstallAutoreelRun(std::function<void()> run)
{
    autoreelRun() = std::move(run);
}

bool KXAutoreelRunInstalled()
{
    return static_cast<bool>(autoreelRun());
}

bool KXAutoreelCommandBusy()
{
    return gBusy;
}

void KXMakeAutoreel(KXAppController* app)
{
    if (!autoreelRun() || gBusy)
        return;
    KXWelcomeWindowController::instance().closeWelcomeWindow();
    if (!RKIsProjectOpen())
        app->newDocument(app);
    // newDocument can end without an open project, so the state is read afresh.
    if (RKIsProjectOpen()) {
        gBusy = true;
        LMPerformAfterDelay(delayedMakeAutoreel, 0.1);
    } else {
        KXWelcomeWindowController::instance().showWelcomeWindowIfNoProject();
    }
}

LMResponder::ActionHandler KXMakeAutoreelCommand(KXAppController* app)
{
    // Decided when the handler is fetched: one obtained before installation stays empty.
    if (!autoreelRun())
        return {};
    return [app](LMObject*) { KXMakeAutoreel(app); };
}
