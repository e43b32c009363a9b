#pragma once
// The host callback table handed to every plug-in call.
#include "support/PluginInterface.h"

_RKProcs* RKGetHostProcs();
