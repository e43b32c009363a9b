#pragma once
// Menu validation: the one place that decides whether a menu item of the
// program is enabled, by the item's tag. A mode check first (the editor is
// busy, a sheet covers the project window, the monitor plays, camera mode,
// another window in front, no project open: each mode leaves its own list
// of tags available), then a rule per tag, which also sets the titles of
// the undo, redo, split and audio-lock items. Tags 475 to 484 and 850 to
// 859 bypass the mode check.
//
// What the rules ask of the program and its views comes through
// KXMenuServices: its defaults answer from the editing core, the shell and
// the media layer's installed services; the program installs a subclass
// that adds what the views above the shell know (the timeline's mode and
// markers, the scrubber's selection, the full-resolution frame).
#include "core/RKForeignTypes.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <cstdint>
#include <string>
#include <vector>

class LMMenuItem;
class LMResponder;

// The tags of the program's menu items.
namespace KXMenuTag {
// Panes (the pane tab view's index plus one).
inline constexpr int32_t kClipsPane = 1;
inline constexpr int32_t kLastPane = 7;
// Application and File menus.
inline constexpr int32_t kAbout = 100;
inline constexpr int32_t kQuit = 105;
inline constexpr int32_t kNewProject = 120;
inline constexpr int32_t kOpenProject = 130;
inline constexpr int32_t kMakeAutoreel = 140;
inline constexpr int32_t kBurnProject = 180;
inline constexpr int32_t kPreferences = 201;
inline constexpr int32_t kCheckForUpdates = 205;
inline constexpr int32_t kCloseProject = 207;
inline constexpr int32_t kSaveProject = 210;
inline constexpr int32_t kSaveProjectAs = 211;
inline constexpr int32_t kSaveFrame = 215;
inline constexpr int32_t kRevert = 217;
inline constexpr int32_t kShareMovie = 220;
inline constexpr int32_t kClipInfo = 230;
inline constexpr int32_t kEmptyTrash = 235;
inline constexpr int32_t kImport = 240;
// Edit menu.
inline constexpr int32_t kUndo = 301;
inline constexpr int32_t kRedo = 305;
inline constexpr int32_t kCut = 310;
inline constexpr int32_t kCopy = 311;
inline constexpr int32_t kPaste = 312;
inline constexpr int32_t kClear = 313;
inline constexpr int32_t kSelectAll = 315;
inline constexpr int32_t kSelectNone = 317;
inline constexpr int32_t kDeleteSelection = 320;
inline constexpr int32_t kCrop = 325;
inline constexpr int32_t kSplit = 330;
inline constexpr int32_t kCreateStillClip = 335;
// Advanced menu.
inline constexpr int32_t kExtractAudio = 501;
inline constexpr int32_t kPasteOver = 505;
inline constexpr int32_t kLockAudio = 510;
inline constexpr int32_t kRestoreClip = 520;
inline constexpr int32_t kCreateColorClip = 545;
inline constexpr int32_t kLetterbox = 650;
inline constexpr int32_t kPillarbox = 651;
// Window and help menus.
inline constexpr int32_t kMinimize = 605;
inline constexpr int32_t kScrollToSelection = 700;
inline constexpr int32_t kSelectSimilarClips = 710;
inline constexpr int32_t kZoomToSelection = 715;
inline constexpr int32_t kFullVideoResolution = 800;
// The Help menu's: tags that no mode turns off, so that help is there
// with no project, during play, in camera mode and over another window
// (900 to 930 are the Advanced menu's bookmarks and chapter markers).
inline constexpr int32_t kHelp = 475;
inline constexpr int32_t kKeyboardShortcuts = 476;
inline constexpr int32_t kWebSite = 477;
inline constexpr int32_t kHotTips = 478;
inline constexpr int32_t kSupport = 479;
inline constexpr int32_t kFeedback = 480;
inline constexpr int32_t kBuy = 481;
} // namespace KXMenuTag

// What the validator asks of the program (tests answer for it).
class KXMenuServices {
public:
    virtual ~KXMenuServices() = default;
    // The modes.
    virtual bool coreIsBusy();
    virtual bool projectWindowDisabledByModalDialogOrSheet();
    virtual bool monitorIsPlaying();
    virtual bool isInCameraMode();
    virtual bool projectWindowIsMain();
    virtual bool isProjectOpen();
    // The rules' questions of other subsystems.
    virtual bool isTweencodeInstalled();
    virtual int32_t cpuType();
    virtual bool hasBurner();
    // The project window's frame for the format's full resolution and
    // whether the window has it (the format's size from
    // fullResolutionVideoSize; an empty size while it is not known).
    virtual LMSize fullResolutionVideoSize() { return LMSize{0, 0}; }
    bool fullResolutionFrame(LMRect* frame);
    virtual bool inFullVideoResolution();
    virtual bool projectTrashHasClips();
    virtual uint8_t videoFormatId();
    virtual double displayAspectRatio();
    // The timeline view's mode (0 clip viewer), its deletable markers and
    // whether the scrubber's frame selection can be cropped to.
    virtual uint8_t timelineMode() { return 0; }
    virtual bool areDeleteableMarkersSelected() { return false; }
    // Clear's first duty: the timeline's selected volume markers go; true
    // when there were any (and nothing else is cleared).
    virtual bool deleteSelectedMarkers() { return false; }
    virtual bool scrubberIsCroppable() { return false; }
    // The view of the project window that answers the edit commands itself
    // (paste, select all, clear, split, the audio lock) and validates
    // their items: the timeline while it has the window's keyboard; none
    // otherwise.
    virtual LMResponder* editingView() { return nullptr; }
    virtual int32_t playHead();
    // The shelf's or the timeline's: scroll to the selection, select the
    // clips like the selected one.
    virtual void scrollToSelection(bool shelf);
    virtual void selectSimilarClips(bool shelf);
    // The timeline zoomed so that the selection fills most of its width,
    // and the enabling of that item, which the timeline decides; off
    // without a timeline.
    virtual void zoomToSelection(LMObject* sender);
    virtual bool timelineValidatesMenuItem(LMMenuItem*) { return false; }
    virtual std::vector<std::string> pasteboardTypes();
    // The monitor's movie for Save Frame As: whether there is one, whether
    // its picture is empty, and the frame under the play head (the play
    // head relative to the selection for a shelf selection) drawn into a
    // new 32-bit world at the format's full display resolution, which the
    // caller disposes; null without a movie, a failure raised.
    virtual bool monitorHasMovie() { return false; }
    virtual bool monitorMovieBoundsEmpty() { return true; }
    virtual GWorldPtr drawFrameForSaving();
    // The monitor's movie sent to the camera again, or no longer, as the
    // "PlayVideoThroughToCamera" preference now says.
    virtual void updateVideoPlayThrough();
    // The monitor's frame at the play head written as a new still clip
    // record of the project's format (after the timeline movie is brought
    // in step); the caller owns it. A failure is raised.
    virtual _RKClip* writeCurrentFrameAsStillClip();
    // The importer's conversion of video clips of the project to the 4:3
    // (letterbox) or 16:9 (pillarbox) picture: each replaced in its list by
    // the converted clip and taken out of it (the caller disposes of the
    // old records). A failure is raised.
    virtual void boxVideoClips(const std::vector<_RKClip*>& clips, bool letterbox);
    // The DV files of the clips rewritten with the widescreen flag of the
    // project's format.
    virtual void updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips);
    // Whether the camera converts its pictures after a capture (its clips
    // are then not followed up).
    virtual bool cameraWillTranscode() { return false; }
    // The clip's cell lets go of its movie.
    virtual void clipCellDropMovie(_RKClip*) {}
    // How a captured clip's media file stands to the project's format.
    enum class ClipFit { NoMedia, Fits, Misfit };
    virtual ClipFit capturedClipFit(_RKClip* clip);
    // The frame count a typed length denotes at the project's format
    // ("H:M:S:F" with the leading parts optional, or frames); -1 for text
    // that is none.
    virtual int32_t framesFromTimecode(const std::string& text);
};

// The installed services (the defaults when none is installed).
KXMenuServices& KXMenu();
void KXInstallMenuServices(KXMenuServices* services);

class KXMenuValidator {
public:
    // Enables or disables by the item's tag; may change its title.
    static bool validateMenuItem(LMMenuItem* item);
    // True when the current mode disables the tag.
    static bool shouldCurrentModeDisableMenuTag(int32_t tag);
    static bool shouldAlwaysEnableMenuTag(int32_t tag);
    static bool shouldPlaybackAllowMenuTag(int32_t tag);
    static bool shouldCameraModeSupportMenuTag(int32_t tag);
    static bool shouldNonProjectWindowsSupportMenuTag(int32_t tag);
    static bool shouldSupportMenuTagWhenNoProject(int32_t tag);

    static bool shouldEnableLetterBox();
    static bool shouldEnablePillarBox();
    static bool shouldEnableExtractAudio();
    static bool singleNonRenderingClipSelected();
    static bool isVideoAtPlayHead();
    static void updateUndoMenuTitle(LMMenuItem* item);
    static void updateRedoMenuTitle(LMMenuItem* item);

    // Whether every selected clip is a black clip (false with no project).
    static bool selectionIsAllBlackClips();
    // The selected records of the timeline list, then of the shelf list.
    static std::vector<_RKClip*> selectedClips();
    // A media clip at normal speed, forwards, without a filter effect.
    static bool normalVideoClip(const _RKClip* clip);
    static bool renderingClip(const _RKClip* clip);
    static std::vector<_RKClip*> selectedNormalVideoClipsNotRendering();
};

// With TORVEL_TRACE_MENUS set, every menu the user opens is written to
// standard error before it shows, one line per item: "menu: <menu> | <item>
// | <tag> | on" (or "off").
void KXTraceMenusIfAsked();
