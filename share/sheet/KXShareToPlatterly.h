#pragma once
// The disc-authoring destination (the "Platterly" tab): writes the movie to
// share, with its chapters, as a movie file into the "Platterly" folder of
// "Shared Movies", after a question when the disc would leave less than
// 10 MB free on that folder's volume, then hands the project name and the
// file to the disc-authoring application. That application is the folder
// the "PlatterlyApplication" preference names (none by default), whose
// "Contents/Info.plist" gives "LCBundleVersion" 3.99 or later and names its
// program in "LCBundleExecutable" (inside "Contents"). It is started with
// the argument vector
//   send_platterly_torvelproject <project name> <movie path> <0 or 1>
// (1 when a copy was already running), never through a shell, so no name
// can be read as code.
#include "share/sheet/KXShareTabController.h"

#include <cstdint>
#include <string>

class KXShareToPlatterly : public KXShareTabController {
public:
    // Statuses of the hand-over.
    static constexpr int32_t kHandedOver = 0;
    static constexpr int32_t kApplicationMissing = -99;
    static constexpr int32_t kLaunchFailed = -97;
    // Bytes a second of movie takes on the disc, and what must stay free.
    static constexpr double kBytesPerSecond = 1'260'000.0;
    static constexpr double kFreeSpaceMargin = 10'485'760.0;

    void shareWindowWillOpen() override {}
    void updateEstimatedSizeText() override {}
    bool canEnableShareButton() override { return true; }
    bool supportsSharingSelection() override { return true; }
    bool wantsDeinterlace() override { return true; }
    bool shouldKeepWindowOpenAfterSharing() override { return false; }
    bool shareMovie(KXKSMovie* movie) override;
    void requestAbort() override {}
    LMRef<LMView> makeTabView(LMRect frame) override;

    bool shouldShowProgress() const noexcept { return mShouldShowProgress; }
    void setShouldShowProgress(bool show) { mShouldShowProgress = show; }

    // The file's place in the "Platterly" folder; none without an open
    // project (or a project file the sheet follows) or a folder.
    static LMRef<LMString> pathForSharedPlatterlyMovieWithName(const std::string& fileName);
    // The project name with ".mov", or "Share_DefaultFileName"'s text.
    static std::string movieFileName();
    // Bytes the disc needs for the movie's frames at the format's rate.
    static float neededBytes(int64_t frames, double frameRate);
    int32_t launchPlatterlyWithMovieAtPath(const std::string& path, bool inShareWindow);
    // The application folder of the preference when it is valid; empty
    // otherwise.
    static std::string platterlyApplication();

private:
    bool mShouldShowProgress = true;
};
