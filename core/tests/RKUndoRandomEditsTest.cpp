// The random edit run of the core: its save step is the core's own, which
// ends the history.
#include "EditTestSupport.h"
#include "RandomEditRun.h"

#include "core/RKUndo.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kDefaultSeed = 15;
constexpr long kDefaultSteps = 1500;

// With the doubles of the edit tests: a trash and pasteboard that keep
// what they get, transitions whose plug-ins answer by their kinds, and
// the mouse button down, so that locked audio follows its video after
// every edit.
class coreUndoRandomEdits : public edittest::EditTest {};

TEST_F(coreUndoRandomEdits, EveryStepLeavesWholeProjectsAndUndoGivesThemBack)
{
    coretest::RunRandomEdits(coretest::NumberFromEnvironment("TORVEL_SEED", kDefaultSeed),
                             static_cast<long>(coretest::NumberFromEnvironment("TORVEL_EDIT_STEPS", kDefaultSteps)),
                             [](coretest::EditRun&) { RKClearUndoStack(); });
}

} // namespace
