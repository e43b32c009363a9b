/*
 * Keeps one process-wide maker of burners and builds the handler that calls it each time the
 * command runs.
 */
#include "shell/KXDiscBurnerHook.h"

#include "shell/KXAppController.h"

namespace {

std::function<LMRef<KXDiscBurnerObject>()>& burnerMaker()
{
    static std::function<LMRef<KXDiscBurnerObject>()> maker;
    return maker;
}

} // namespace

void KXInstallDiscBurnerMaker(std::function<LMRef<KXDiscBurnerObject>()> maker)
{
    burnerMaker() = std::move(maker);
}

LMResponder::ActionHandler KXBurnProjectCommand(KXAppController* app)
{
    if (!burnerMaker())
        return {};
    return [app](LMObject*) {
        if (app->burner())
            return;
        LMRef<KXDiscBurnerObject> burner = burnerMaker()();
        if (!burner)
            return;
        // Handed over before the start, since an ending inside burnProjectToDisc would otherwise
        // clear the burner before it was set.
        app->setBurner(burner.get());
        burner->burnProjectToDisc();
    };
}
