#pragma once
// The data-disc burner (File > Burn Project to Disc…): saves the project,
// checks that its package fits the largest burner, explains, then burns the
// package folder as the one folder of a data disc named after the project.
// The set-up step picks the first usable burner and checks its medium
// (recordable, large enough, blank) until one fits or the user cancels; the
// burn runs on a thread of its own under a progress window with Stop, and
// its end is told in an alert. The application controller holds the burner from
// the menu command to every ending (setBurner).
#include "platform/discrec/DRDevice.h"
#include "shell/KXDiscBurnerHook.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class KXROMBurner : public KXDiscBurnerObject {
public:
    static constexpr uint64_t kDVDCapacity = 4700ull * 1'048'576;
    static constexpr uint64_t kCDCapacity = 660ull * 1'048'576;
    // At most this many used blocks, and more than this many free, is blank.
    static constexpr uint64_t kBlankUsedBlocks = 100;
    static constexpr uint64_t kBlankFreeBlocks = 9999;

    ~KXROMBurner() override;
    void burnProjectToDisc() override;

    // The capacity of the largest usable burner; 0 when there is none.
    static uint64_t largestBurnerSize(const std::vector<DRDeviceInfo>& devices);
    // What the package's size allows: a burn only when it fits.
    enum class Fit { Burn, TooBigTrash, TooBigSorry };
    static Fit fitForProject(uint64_t projectBytes, uint64_t essentialBytes, int64_t trashBytes, uint64_t capacity);
    // Whether the medium can take a package of the size; the key of the
    // prompt when it cannot.
    static bool mediaIsSuitable(uint64_t projectBytes, const DRMediaInfo& media, std::string* promptKey);
    // The disc's name for a project name.
    static std::string discNameForProject(const std::string& projectName);

    void doBurnProjectToDisc();
    bool isBurning() const noexcept { return mBurnThread.joinable(); }

private:
    // Lets the application controller drop the burner (every ending).
    void letGo();
    // Shows the progress window until the burn's thread ends.
    void followBurn(const std::string& volume);
    void burnDidFinish();

    uint64_t mProjSize = 0;
    std::thread mBurnThread;
    std::atomic<bool> mBurnDone{false};
    std::atomic<bool> mStopWanted{false};
    std::atomic<double> mFraction{0};
    std::atomic<bool> mWriting{false};
    std::string mFailure;
};

// Installs the burner as the File menu's Burn Project to Disc.
void KXInstallROMBurner();
