#pragma once
// The random edit run: random edits interleaved with undo and redo, saves
// and an emptied trash. After every step the project and every snapshot are
// well formed; undo gives back the state that was current when its step was
// recorded, redo the state that the undo left; undo then redo gives back
// the very records; undoing every step gives back the project as it was when
// the history began. The edits are those of RandomEdits.h; the save step is
// the caller's.
//
// TORVEL_SEED picks the run (printed with every failure); TORVEL_EDIT_STEPS
// its length.
#include "RandomEdits.h"

#include <cstdint>
#include <functional>

namespace coretest {

uint64_t NumberFromEnvironment(const char* name, uint64_t fallback);

// Runs the seed for the steps given, over the project and the services
// installed (the shell and effects doubles carry edittest's desks). The save
// step does what saving means where the run is built: after it the run's
// history starts again from the project as it then is.
void RunRandomEdits(uint64_t seed, long steps, const std::function<void(EditRun&)>& save);

} // namespace coretest
