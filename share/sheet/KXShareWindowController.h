#pragma once
// The share sheet: the one window through which a finished movie leaves the
// editor. It checks that there is something to share, hangs from the project
// window, shows one tab per destination, builds the movie to share from the
// timeline (or from the selected clips) and hands it to the destination of
// the selected tab, which runs synchronously inside a modal session of the
// sheet while the sheet shows its progress, the time left and a Cancel
// button. It also owns the project's "Shared Movies" folder.
//
// Tab identifiers: "Bluetooth", "Camera", "Pagora", "Platterly", "Mail",
// "Kestrel" (one per destination, in this order), "Progress" and "Blank"
// (shown only while the window changes height). A destination not set
// (setController) has no tab button and answers none.
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMProgressIndicator.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindowController.h"
#include "platform/media/KSMovies.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class KXKSMovie;
class KXShareSheetServices;
class KXShareTabController;

// The six destinations, in the sheet's order.
inline constexpr std::array<std::string_view, 6> kKXShareTabIdentifiers = {"Bluetooth", "Camera", "Pagora",
                                                                          "Platterly", "Mail", "Kestrel"};
inline constexpr std::string_view kKXShareProgressTab = "Progress";
inline constexpr std::string_view kKXShareBlankTab = "Blank";
inline constexpr std::string_view kKXSharedMoviesFolderName = "Shared Movies";

class KXShareWindowController : public LMWindowController {
public:
    static KXShareWindowController* sharedInstance();
    // The program's answers; none leaves the sheet unable to build a movie.
    static void setServices(KXShareSheetServices* services);
    static KXShareSheetServices* services();

    // The preflight, then the window loaded and told it opens.
    static bool prepareShareWindow();
    // The menu command: the sheet on the project window at the stored tab.
    static void runShareWindow();
    // The whole timeline handed to the disc-authoring destination without
    // the sheet: the preflight, the slow-motion question when clips need
    // rendering (rendered under the application's progress panel), then
    // the movie built and shared with the
    // sheet's window loaded but not shown; no tab, modal session or
    // preference is touched. showProgress: the destination shows that the
    // application starts. The caller lends progress controls beforehand
    // when it wants the export's progress shown. True once the movie was
    // handed over.
    static bool shareToPlatterlyWithoutShareWindowAndShowProgress(bool showProgress);

    std::string windowLayoutName() const override { return "KXShareWindow"; }
    void awakeFromLayout() override;

    // The destination behind a tab (not owned; none removes the tab's
    // button). Set before the window loads.
    void setController(std::string_view identifier, KXShareTabController* controller);
    KXShareTabController* controllerForTabIdentifier(std::string_view identifier) const;
    LMButton* buttonForTabIdentifier(std::string_view identifier) const;
    std::string tabIdentifierForController(const KXShareTabController* controller) const;

    bool doPreflight();
    void shareWindowWillOpen();
    void switchToTab(std::string_view identifier, bool animate);
    void adjustControlStatesForTabIdentifier(std::string_view identifier);
    void enableButtons(bool enable);
    bool selectedClipsOnly() const;
    // The disk a share of an export kind is estimated to take: low and high
    // bytes (high 0 when only one figure is known) and the kind's
    // description, for the frames shared (the selection's span when only the
    // selected clips are shared, else the movie's length, clamped to 0 …
    // INT32_MAX) in the project's format.
    struct ShareEstimate {
        double low = 0;
        double high = 0;
        std::string description;
    };
    ShareEstimate estimateForExportType(int16_t exportType) const;
    void doSelectedOnlyCheckbox();
    void doShare();
    LMRef<KXKSMovie> createMovieToShare();
    bool shareMovieForTabIdentifier(KXKSMovie* movie, std::string_view identifier);
    void cancelShare();
    void sharingDidFinishCloseWindowForController(KXShareTabController* controller);
    void sharingDidFinishWithProgressMessage(const LMString* message, KXShareTabController* controller);
    void sheetDidEnd(int32_t returnCode);
    // The selected tab item's identifier ("" before the window loads).
    std::string selectedTabIdentifier() const;
    // Whether the tab item "Blank" was shown since the last call.
    bool takeBlankWasShown();

    // ---- "Shared Movies" ----
    // The package folder of the project file, with "Shared Movies".
    LMRef<LMString> pathToSharedMoviesFolder() const;
    static LMRef<LMString> sharedMoviesFolderForProjectFile(const std::string& projectFile);
    // The project file the folders follow in place of the open project's
    // (tests); empty: the open project's.
    void setProjectFileForSharedMovies(std::string path) { mProjectFileOverride = std::move(path); }
    LMRef<LMString> createSharedMoviesFolder() const;
    LMRef<LMString> createFolderInSharedMoviesFolder(std::string_view name) const;
    // Writes a copy of the movie to path as the export kind (flattened, with
    // chapters as asked) under the sheet's progress and time estimate. A
    // failed or cancelled write tells the viewer, removes what it left at
    // path and answers its status (userCanceledErr for a cancel; noErr with
    // no movie to write answers paramErr); noErr once the file is whole.
    // Makes room for a movie written into "Shared Movies": a link, pipe or
    // device another program left at the path is taken away (the movie
    // replaces it, never goes through it); a folder there answers
    // notAFileErr and stays.
    static OSErr clearPlaceForSharedMovie(const std::string& path);
    OSErr exportMovieCopy(KXKSMovie* movie, const std::string& path, bool flattened, bool addChapters,
                          int16_t exportKind);

    // ---- Progress and the time estimate ----
    LMProgressIndicator* progressIndicator() const noexcept { return mProgressIndicator.get(); }
    LMTextField* progressTextField() const noexcept { return mProgressTextField.get(); }
    LMTextField* progressTimeField() const noexcept { return mProgressTimeField.get(); }
    void setProgressIndicator(LMProgressIndicator* indicator) { mProgressIndicator = LMRef<LMProgressIndicator>(indicator); }
    void setProgressTextField(LMTextField* field) { mProgressTextField = LMRef<LMTextField>(field); }
    void setProgressTimeField(LMTextField* field) { mProgressTimeField = LMRef<LMTextField>(field); }
    void setProgressMessage(const LMString* text);
    void setProgressPercent(double fraction);
    MovieProgressUPP progressUPP() const noexcept { return mProgressUPP; }
    // The road without the sheet: a callback answers for the modal session
    // (its answer is respondToUserInterface's); none clears it.
    void setRunModalSessionCallback(std::function<int32_t()> callback);
    int32_t respondToUserInterface();
    void beginTimeEstimator();
    void beginTimeEstimatorAtNextProgressUpdate();
    void endTimeEstimator();
    void showTimeEstimateForPercentDone(float fraction);
    void startIndeterminateThreadedAnimation();
    void resetProgress();
    bool timeEstimatorRunning() const noexcept { return mTimeEstimatorRunning; }
    uint32_t timeEstimatorStartTick() const noexcept { return mTimeEstimatorStartTick; }
    // The tick source (FLTime's TickCount by default; tests put in a clock).
    static void setTickSource(std::function<uint32_t()> ticks);
    static uint32_t currentTick();
    bool isExporting() const noexcept { return mModalSessionDuringExport != nullptr; }

    // Outlets the layout connects.
    std::array<LMRef<LMButton>, 6> mTabButtons;
    LMRef<LMButton> mShareButton;
    LMRef<LMButton> mCancelButton;
    LMRef<LMTabView> mTabView;
    LMRef<LMProgressIndicator> mProgressIndicator;
    LMRef<LMTextField> mProgressTextField;
    LMRef<LMTextField> mProgressTimeField;
    LMRef<LMButton> mSelectedClipsCheckbox;
    LMRef<LMView> mToolbarBackgroundView;
    LMRef<LMView> mToolbarHilightView;

    // The heights awakeFromLayout measures.
    float heightNeededForWindowBorder() const noexcept { return mHeightNeededForWindowBorder; }
    float heightNeededForTopButtons() const noexcept { return mHeightNeededForTopButtons; }
    float heightNeededForBottomButtons() const noexcept { return mHeightNeededForBottomButtons; }
    // The window height a tab asks for (with the border unless attached as
    // a sheet).
    float windowHeightForTab(std::string_view identifier) const;

    KXShareWindowController() = default;
    ~KXShareWindowController() override;

private:
    void endSheet(int32_t code);
    void selectTabItem(std::string_view identifier);
    // The slow-motion question's answers.
    static constexpr int16_t kSlowMotionRender = 1;
    static constexpr int16_t kSlowMotionCancel = 2;
    // Renders the clips that play slower, backwards or still (the timeline's,
    // or the selected ones) with the progress on the sheet's progress tab
    // and its Cancel, then goes back to the destination's tab. False when
    // the render failed or was cancelled.
    bool renderSpeedChangedClipsInSheet(const std::string& identifier, bool selectedOnly);
    // The same for the whole timeline without the sheet: the question, then
    // the render under the application's progress panel. False when the
    // user cancelled at the question or the render failed.
    static bool renderSpeedChangedClipsWithProgressPanel();

    std::array<KXShareTabController*, 6> mControllers{};
    bool mTimeEstimatorRunning = false;
    uint32_t mTimeEstimatorStartTick = 0;
    MovieProgressUPP mProgressUPP = nullptr;
    LMModalSession mModalSessionDuringExport = nullptr;
    bool mCancelRequested = false;
    std::function<int32_t()> mModalSessionCallback;
    float mHeightNeededForWindowBorder = 0;
    float mHeightNeededForTopButtons = 0;
    float mHeightNeededForBottomButtons = 0;
    KXShareTabController* mControllerKeepingWindowOpen = nullptr;
    bool mBlankShown = false;
    std::string mProjectFileOverride;
};

// The movie progress routine every destination hands to its movie exports:
// the bar, the time estimate, and Cancel (answers -128 once the user asked).
OSErr KXShareMovieProgressProc(Movie movie, short message, short operation, Fixed percentDone, long refcon);
