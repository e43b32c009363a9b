#pragma once
// Changes of the screens: a screen's size, a screen added or removed. The
// handler runs on the main thread, on the next turn of the loop, once for a
// burst of changes; an empty handler stops the calls.
#include <functional>

void LMSetScreenParametersChangeHandler(std::function<void()> handler);
