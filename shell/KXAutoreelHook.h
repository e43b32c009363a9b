#pragma once
// The automatic movie command (the File menu's item and the welcome
// window's button): the welcome window closes, a new project is made when
// none is open, and once one is open the installed run starts 0.1 s later;
// with still no project the welcome window comes back. The run itself is
// installed by the program; before that the command does nothing.
#include "platform/loom/views/LMResponder.h"

#include <functional>

class KXAppController;

void KXInstallAutoreelRun(std::function<void()> run);
bool KXAutoreelRunInstalled();
// True from the command until its run has ended.
bool KXAutoreelCommandBusy();
void KXMakeAutoreel(KXAppController* app);
// The command's handler; empty before a run is installed.
LMResponder::ActionHandler KXMakeAutoreelCommand(KXAppController* app);
