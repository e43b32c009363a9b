/*
 * Writes the project's movie into a folder beside the project and then starts the disc-authoring
 * application on it. shareMovie is the main path: it settles the target path, checks the movie and
 * the free space, writes a copy, and passes the finished file to launchPlatterlyWithMovieAtPath.
 * The steps up to the finished write report failure by throwing a ShareFailure to one handler,
 * which disposes the copy, removes a partial file and picks the alert. The launch comes after that
 * handler, so its outcome does not undo the share. Window, progress and folder work go through the
 * shared KXShareWindowController.
 */
#include "share/sheet/KXShareToPlatterly.h"

#include "core/RKProject.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLProcesses.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"
#include "share/sheet/KXShareWindowController.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

LMRef<LMString> discText(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// A project without a name gives an empty string instead of a null reference, so movieFileName can
// test for it and the launch can pass it on as an empty argument.
std::string projectNameOrEmpty()
{
    LMRef<LMString> name = KXProject::projectName(RKGetProject());
    return name ? name->utf8() : std::string();
}

// A failed step of the share: its reason and status (0 for the steps that
// have none).
struct ShareFailure {
    const char* reason;
    OSErr status;
};

// Whether a copy of the disc-authoring application runs in this session.
bool platterlyIsRunning()
{
    // Starting from kNoProcess makes GetNextProcess return the first process of the list; it
    // returns an error after the last one, which ends the loop.
    ProcessSerialNumber process{0, kNoProcess};
    while (GetNextProcess(&process) == noErr) {
        // The name comes back as a Pascal string: name[0] holds the length and the characters
        // follow, so 32 bytes leave room for 31 characters.
        unsigned char name[32] = {};
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        info.processName = name;
        // A process can quit between the two calls; the loop then goes on to the next one instead
        // of giving up the search.
        if (GetProcessInformation(&process, &info) != noErr)
            continue;
        const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
        // rfind with position 0 can match at the very start alone, so this is a prefix test:
        // "Platterly 4" counts as running, "My Platterly" does not.
        if (text.rfind("Platterly", 0) == 0)
            return true;
    }
    return false;
}

// The panel that tells the disc-authoring application is being started:
// its title in bold over the message, and no button.
LMRef<LMPanel> launchingNotice()
{
    // With these sizes the title spans 70 to 90 and the message 16 to 62, which leaves a gap of 8
    // between them. Changing the height moves the title and stretches the message.
    constexpr float kWidth = 420.0f;
    constexpr float kHeight = 110.0f;
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, kWidth, kHeight), LMTitledWindowMask);
    auto title = LMTextField::labelWithString(discText("launchingPlatterly-title")->utf8(),
                                              LMMakeRect(20, kHeight - 40, kWidth - 40, 20));
    title->setFont(LMFont::boldSystemFontOfSize(13.0f).get());
    auto message = LMTextField::labelWithString(discText("launchingPlatterly-msg")->utf8(),
                                                LMMakeRect(20, 16, kWidth - 40, kHeight - 64));
    panel->contentView()->addSubview(title.get());
    panel->contentView()->addSubview(message.get());
    panel->center();
    return panel;
}

} // namespace

LMRef<LMView> KXShareToPlatterly::makeTabView(LMRect frame)
{
    auto view = LMMake<LMView>(frame);
    auto help = LMTextField::labelWithString(discText("ShareToPlatterly_HelpText")->utf8(),
                                             LMMakeRect(30, frame.size.height - 90, frame.size.width - 60, 70));
    // The margin below the text is the flexible one, so the text keeps its distance from the top
    // when the sheet changes height between tabs.
    help->setAutoresizingMask(LMViewMinYMargin);
    view->addSubview(help.get());
    return view;
}

std::string KXShareToPlatterly::movieFileName()
{
    std::string name = projectNameOrEmpty();
    if (name.empty())
        name = discText("Share_DefaultFileName")->utf8();
    return name + ".mov";
}

// Asking for the path has a side effect: createFolderInSharedMoviesFolder makes the folders that
// are not there yet. The movie file itself is neither checked nor created here.
LMRef<LMString> KXShareToPlatterly::pathForSharedPlatterlyMovieWithName(const std::string& fileName)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    if (!sheet->pathToSharedMoviesFolder())
        return {};
    LMRef<LMString> folder = sheet->createFolderInSharedMoviesFolder("Platterly");
    if (!folder)
        return {};
    return LMString::string((std::filesystem::path(folder->utf8()) / fileName).string());
}

// Counts whole seconds, since the integer division drops a started one: 1000 frames at 29.97 use a
// rate of 30, give 33 seconds and so 41,580,000 bytes. A rate that rounds to zero or less would
// break the division and gives 0 bytes instead.
float KXShareToPlatterly::neededBytes(int64_t frames, double frameRate)
{
    const auto rate = static_cast<int64_t>(std::lround(frameRate));
    if (rate <= 0)
        return 0.0f;
    return static_cast<float>(frames / rate) * static_cast<float>(kBytesPerSecond);
}

// Returns true once the movie file is complete, and false when the user backs out or a step fails;
// apart from a cancel, the handler below has then already told the user.
bool KXShareToPlatterly::shareMovie(KXKSMovie* movie)
{
    KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
    // These three live outside the try block because the handler needs them to see what has to be
    // undone.
    Movie copy = nullptr;
    std::string path;
    bool written = false;
    try {
        LMRef<LMString> target = pathForSharedPlatterlyMovieWithName(movieFileName());
        if (!target)
            throw ShareFailure{"Nil path", noErr};
        path = target->utf8();
        if (!movie || !movie->KSMovie())
            throw ShareFailure{"no movie to share", noErr};
        // A movie short of pictures that could not be made is not the
        // project's movie.
        if (movie->missingPicturesStatus() != noErr)
            throw ShareFailure{"pictures missing from the movie", movie->missingPicturesStatus()};
        // Free space on the volume the movie goes to, less what the disc
        // will take.
        std::error_code error;
        // The question goes to the parent folder because the movie file may not exist yet, and a
        // missing path has no volume to report on.
        const std::filesystem::space_info space =
            std::filesystem::space(std::filesystem::path(path).parent_path(), error);
        if (error)
            throw ShareFailure{"free space unknown", ioErr};
        // Takes 100 units of the movie's duration as one frame, so a duration of 90,000 is 900
        // frames, or 30 seconds at a rate of 30.
        const int64_t frames = GetMovieDuration(movie->KSMovie()) / 100;
        const float needed = neededBytes(frames, KXGetVideoFrameRate());
        // For 30 seconds of movie the disc needs 37,800,000 bytes, so the question appears when
        // fewer than 48,285,760 bytes are available. The difference may be negative, which also
        // leads to the question.
        if (static_cast<double>(space.available) - needed < kFreeSpaceMargin) {
            LMRef<LMString> message =
                LMString::stringWithFormat(discText("ShareToPlatterly_LowDisk_AlertMessage")->utf8().c_str(),
                                           StringUtil::fileSizeStringFromBytes(needed).get());
            const int32_t answer = LMRunAlertPanel(discText("ShareToPlatterly_LowDisk_AlertTitle").get(), message.get(),
                                                   discText("Cancel").get(),
                                                   discText("ShareToPlatterly_LowDisk_ContinueAnyway").get(), nullptr);
            // Cancel is the default button here, so pressing Return gives up the share. Nothing
            // has been copied or written at this point, which is why a plain return is enough.
            if (answer == LMAlertDefaultReturn)
                return false;
        }
        // Comes after the question, so that a Cancel leaves whatever stands at the path untouched.
        if (const OSErr cleared = KXShareWindowController::clearPlaceForSharedMovie(path); cleared != noErr)
            throw ShareFailure{"no place for the movie", cleared};
        // The preparing and writing below work on this copy and not on the project's movie. It has
        // to be disposed on both ways out, after a good write and in the handler.
        copy = KXKSUtils::NewMovieCopy(movie->KSMovie());
        if (!copy)
            throw ShareFailure{"NewMovieCopy failed", memFullErr};
        if (const OSErr prepared = KXKSMovie::prepareCopyForWriting(copy); prepared != noErr)
            throw ShareFailure{"pictures that cannot be written one per frame", prepared};
        bool cancelled = false;
        // Set before the call, because a write that fails halfway can leave a partial file.
        // Failures up to here keep it false, so the handler does not delete a finished movie from
        // an earlier share.
        written = true;
        // The arguments stand for an unflattened file, with chapters, of export kind 0, in the
        // order exportMovieCopy passes them.
        const OSErr status = KXKSMovie::writeMovie(copy, LMString::string(path).get(), false, true, 0,
                                                   sheet->progressUPP(), &cancelled);
        if (status != noErr)
            throw ShareFailure{"writeMovieToPath failed", status};
        // A cancelled write can return noErr and report the cancel through the flag alone, so the
        // flag is turned into a status the handler knows.
        if (cancelled)
            throw ShareFailure{"export aborted by user", userCanceledErr};
        // The copy is given up before the next call works on the finished file.
        KXDisposeMovie(&copy);
        KXKSUtils::addWideUserDataToMovieAtPath(LMString::string(path).get());
    } catch (const ShareFailure& failure) {
        if (copy)
            KXDisposeMovie(&copy);
        // What the write left at the path is not a movie to hand over.
        if (written) {
            // The error_code form of remove does not throw, and a file that is already gone is no
            // problem; the share's own failure stays the one reported.
            std::error_code error;
            std::filesystem::remove(path, error);
        }
        // The user asked for this ending, so there is neither a beep nor an alert. The partial
        // file is already removed by now.
        if (failure.status == userCanceledErr)
            return false;
        LMBeep();
        // A full disk has a text of its own. Other failures share one message that shows the
        // status number, which is 0 for a step without a status, such as a missing target path.
        if (failure.status == dskFulErr)
            LMRunAlertPanel(discText("Share_DiskFullError_Title").get(), discText("Share_DiskFullError_Msg").get(),
                            discText("OK").get(), nullptr, nullptr);
        else
            LMRunAlertPanel(discText("ShareToPlatterly_UnknownError_AlertTitle").get(),
                            LMString::stringWithFormat(
                                discText("ShareToPlatterly_UnknownError_AlertMessage")->utf8().c_str(),
                                static_cast<int32_t>(failure.status))
                                .get(),
                            discText("OK").get(), nullptr, nullptr);
        return false;
    }
    (void)launchPlatterlyWithMovieAtPath(path, sheet->window()->isVisible());
    // True whatever the launch returned: the movie is in its folder, and a failed launch has shown
    // its own alert.
    return true;
}

std::string KXShareToPlatterly::platterlyApplication()
{
    LMRef<LMString> setting = LMUserDefaults::standardUserDefaults().stringForKey("PlatterlyApplication");
    if (!setting || setting->utf8().empty() || !KXKSUtils::isValidPlatterlyApplicationAtPath(setting->utf8()))
        return {};
    return setting->utf8();
}

// Works in a fixed order: find the program, see whether a copy runs, put up a progress display,
// launch, take the separate panel down, report. The return value is one of the three hand-over
// statuses.
int32_t KXShareToPlatterly::launchPlatterlyWithMovieAtPath(const std::string& path, bool inShareWindow)
{
    const std::string application = platterlyApplication();
    std::string program;
    if (!application.empty()) {
        try {
            const LMPropertyList info =
                LMPropertyList::readFile(std::filesystem::path(application) / "Contents/Info.plist");
            // A missing entry, one of another type or an empty string leaves program empty, and so
            // ends in the same alert as having no application at all.
            if (const LMPropertyList* entry = info.find("LCBundleExecutable");
                entry && entry->type() == LMPropertyList::Type::String && !entry->asString().empty())
                program = (std::filesystem::path(application) / "Contents" / entry->asString()).string();
        } catch (const LMException&) {
            program.clear();
        }
    }
    if (program.empty()) {
        LMBeep();
        LMRunAlertPanel(discText("PlatterlyVersionRequired-title").get(), discText("PlatterlyVersionRequired-msg").get(),
                        discText("OK").get(), nullptr, nullptr);
        return kApplicationMissing;
    }
    // Has to be read before the launch, since afterwards the newly started copy would be found too
    // and the last argument would always be "1".
    const bool running = platterlyIsRunning();
    // Without the sheet the notice is a panel of its own, shown in a modal
    // session that waits for no button and ends once the program started.
    LMRef<LMPanel> notice;
    LMModalSession session = nullptr;
    // A running copy needs no notice. Otherwise a visible share window uses its own bar and
    // message, and without it a separate panel appears; with progress turned off neither is shown.
    if (!running && mShouldShowProgress && inShareWindow) {
        KXShareWindowController* sheet = KXShareWindowController::sharedInstance();
        sheet->setProgressMessage(discText("launchingPlatterly-title").get());
        sheet->startIndeterminateThreadedAnimation();
    } else if (!running && mShouldShowProgress) {
        notice = launchingNotice();
        // The session is run a single time and not in a loop, which lets the panel appear while
        // the launch follows at once.
        session = LMApplication::sharedApplication().beginModalSessionForWindow(notice.get());
        (void)LMApplication::sharedApplication().runModalSession(session);
    }
    // Each argument is an element of its own, so a project name with spaces or quotes arrives as
    // one argument.
    const OSErr status = FLLaunchProgram(
        program, {"send_platterly_torvelproject", projectNameOrEmpty(), path, running ? "1" : "0"});
    // The panel goes away before the status is looked at, so the alert for a failed launch does
    // not open under a modal session that is still running.
    if (session) {
        LMApplication::sharedApplication().endModalSession(session);
        notice->orderOut(nullptr);
        notice = {};
    }
    if (status != noErr) {
        LMRunAlertPanel(discText("PlatterlyTimedOut-title").get(), discText("PlatterlyTimedOut-msg").get(),
                        discText("OK").get(), nullptr, nullptr);
        return kLaunchFailed;
    }
    return kHandedOver;
}
