#pragma once
// The File menu's Burn Project to Disc: the burner object the share layer
// makes. The application controller holds one while a burn is prepared or
// runs (setBurner); the command does nothing while it does, or before a
// maker is installed.
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/views/LMResponder.h"

#include <functional>

class KXAppController;

class KXDiscBurnerObject : public LMObject {
public:
    // Runs the burn from its start; lets itself go with setBurner(nullptr)
    // on the application controller at every ending.
    virtual void burnProjectToDisc() = 0;
};

void KXInstallDiscBurnerMaker(std::function<LMRef<KXDiscBurnerObject>()> maker);
// The command's handler; empty before a maker is installed.
LMResponder::ActionHandler KXBurnProjectCommand(KXAppController* app);
