#pragma once
// The host callback table handed to every plug-in call.
#include "effects/PluginInterface.h"

_RKProcs* RKGetHostProcs();
