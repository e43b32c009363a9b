/*
 * Keeps one lazily built set of debug features, held in a single FactoryState, and runs a
 * round-trip test on project files. The first request for the log or the menu, or the first
 * context registration, goes through createDebugFeatures, which makes the logger, the menu if its
 * folder exists, and the default context, in that order. Menu picks come back through one shared
 * responder, which hands the picked item to the matching static handler. The conversion test works
 * on the application's own global project, so each step closes what is open before aiming that
 * project at another file.
 */
#include "shell/KXDebugFactory.h"

#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLRegularFiles.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/views/LMSavePanel.h"
#include "shell/FilePath.h"
#include "shell/KXAlerts.h"
#include "shell/KXAppController.h"
#include "shell/KXProject.h"
#include "support/LogChannels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Namespace-scope constants are private to their source file unless declared extern earlier. The
// header's extern declarations, included above, are what let other files use these same objects.
const LMSelectorName KXDebugMenuPickAction{"handleDebugMenuPick:"};
const LMSelectorName KXLogChannelPickAction{"handleKXLogChannelPick:"};
const LMSelectorName KXPALorNTSCAction{"handlePALorNTSCItem:"};
const LMSelectorName KXRebuildTimelineMovieAction{"rebuildTimelineMovie:"};
const LMSelectorName KXDumpClipFilesAction{"dumpClipFilesToLog:"};
const LMSelectorName KXFakeCameraAction{"handleFakeCameraItem:"};
const LMSelectorName KXTrashReportAction{"handleTrashReport:"};
const LMSelectorName KXMassProjectConverterAction{"handleMassProjectCoverter:"};

namespace {

// These two codes both recognise and mark project files: collectProjectFiles accepts a file
// carrying the pair whatever its name, and the conversion test puts the pair on the property lists
// it writes.
constexpr uint32_t kProjectCreator = FourCC("Qlmk");
constexpr uint32_t kProjectFileType = FourCC("TeXT");

// The target of the Debug menu's items: each action goes to the factory's
// operation of the same name with the item picked.
class DebugMenuTarget final : public LMResponder {
public:
    ActionHandler handlerForAction(LMSelector action) override
    {
        using Operation = void (*)(LMMenuItem*);
        // A new menu command needs a row here as well as its selector. An action without a row
        // falls through to LMResponder's own lookup.
        static const std::pair<LMSelector, Operation> kOperations[] = {
            {&KXDebugMenuPickAction, &KXDebugFactory::handleDebugMenuPick},
            {&KXLogChannelPickAction, &KXDebugFactory::handleKXLogChannelPick},
            {&KXPALorNTSCAction, &KXDebugFactory::handlePALorNTSCItem},
            {&KXRebuildTimelineMovieAction, &KXDebugFactory::rebuildTimelineMovie},
            {&KXDumpClipFilesAction, &KXDebugFactory::dumpClipFilesToLog},
            {&KXFakeCameraAction, &KXDebugFactory::handleFakeCameraItem},
            {&KXTrashReportAction, &KXDebugFactory::handleTrashReport},
            {&KXMassProjectConverterAction, &KXDebugFactory::handleMassProjectCoverter},
        };
        for (const auto& [selector, operation] : kOperations)
            if (selector == action)
                return [op = operation](LMObject* sender) { op(dynamic_cast<LMMenuItem*>(sender)); };
        return LMResponder::handlerForAction(action);
    }
};

// The factory's whole mutable state. The menu stays null when the log folder was absent at
// creation, so its users test it. contextCount is also the number the next registered context
// receives.
struct FactoryState {
    bool created = false;
    LMRef<KXLogger> log;
    LMRef<KXDynamicMenu> menu;
    uint32_t contextCount = 0;
    uint32_t defaultContext = 0;
    bool fakeCamera = false;
};

FactoryState& state()
{
    // Built on first call rather than at program start, so code that logs during static
    // initialisation still finds a constructed state.
    static FactoryState shared;
    return shared;
}

LMResponder* target()
{
    // Menu items are given a raw pointer, so this static reference keeps the responder alive for
    // them. It lies outside FactoryState and therefore survives resetForTesting.
    static LMRef<DebugMenuTarget> shared = LMMake<DebugMenuTarget>();
    return shared.get();
}

// The result owns the string. Callers here take .get() inside the same full expression, because
// the temporary reference ends with that expression.
LMRef<LMString> text(const char* value)
{
    return LMString::string(value);
}

// The channel names and masks of the support library's logging, with
// "Everything" first. Its logging is compiled out: the table is empty.
std::vector<std::pair<std::string, uint32_t>> logChannels()
{
    return {};
}

// Call this before changing the global project's projectFile, so that the close still sees the
// file that was open. Recording is stopped first, while the project is still there.
void closeOpenProject()
{
    RKStopActiveRecording();
    RKCloseProject(RKGetProject());
}

// Changes only where the global project points; nothing is opened or saved here. Both conversions
// must succeed before either field is written, so a false result leaves the project as it was.
bool pointProjectAt(const fs::path& file, int32_t mediaFolderID)
{
    FLRef ref{};
    FLSpec spec{};
    if (!FilePath::makeFLRef(text(file.c_str()).get(), &ref) || !FilePath::convertFLRef(&ref, &spec))
        return false;
    _RKProject* project = RKGetProject();
    project->projectFile = spec;
    project->mediaFolderID = mediaFolderID;
    return true;
}

// The directory identifier of the folder holding the file.
int32_t folderIdentifier(const fs::path& file)
{
    FLRef folder{};
    if (!FilePath::makeFLRef(text(file.parent_path().c_str()).get(), &folder))
        return 0;
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(&folder, kFLCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
        return 0;
    return static_cast<int32_t>(info.nodeID);
}

// Appends to the caller's array in directory order, which the standard leaves unspecified. An
// error ends the listing of the folder it occurs in; the parent's loop has its own error code and
// carries on.
void collectProjectFiles(const fs::path& folder, LMMutableArray* into, int depth)
{
    // Deep trees and loops through links end here.
    if (depth > 64)
        return;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        // symlink_status describes the link and not what it points to, so linked folders are not
        // entered and linked files are not collected.
        const fs::file_status own = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_directory(own)) {
            if (path.filename() != "Media")
                collectProjectFiles(path, into, depth + 1);
            continue;
        }
        if (!fs::is_regular_file(own))
            continue;
        const std::string name = path.filename().string();
        // A suffix test on 10 characters; the size check comes first because a shorter name would
        // make the start position wrap round. For "Demo.TorvelProj", 15 characters long, the
        // comparison starts at 5.
        bool take = name.size() >= 10 && name.compare(name.size() - 10, 10, "TorvelProj") == 0;
        if (!take) {
            // With another name, the file still counts when both its creator and its type match.
            // The catalog is read only in this case.
            FLRef ref{};
            FLCatalogInfo info{};
            take = FilePath::makeFLRef(text(path.c_str()).get(), &ref) &&
                   FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr &&
                   info.deskInfo.file.fileCreator == kProjectCreator &&
                   info.deskInfo.file.fileType == kProjectFileType;
        }
        if (take)
            into->addObject(text(path.c_str()).get());
    }
}

} // namespace

// Creation and the log.

bool KXDebugFactory::magicLogFolderExists()
{
    return KXLogger::isDebugLogFolderPresent();
}

LMRef<KXLogger> KXDebugFactory::createLogger(bool okToEnable)
{
    return LMMake<KXLogger>(KXLogger::debugLogFolder().get(), okToEnable);
}

// Runs once; later calls return at the flag. The folder is therefore looked for only the first
// time, and creating it afterwards brings no menu until the state is reset.
void KXDebugFactory::createDebugFeatures()
{
    FactoryState& s = state();
    if (s.created)
        return;
    const bool folder = magicLogFolderExists();
    // The logger is made even without the folder, so callers can log unconditionally; the folder's
    // presence only decides whether it may be enabled.
    s.log = createLogger(folder);
    if (folder)
        s.menu = createDebugMenu(s.log.get());
    // Set before registering, so registering does not come back here.
    s.created = true;
    // The log and menu must already be stored, since registerContext uses both. Being the first
    // registration, this one gets number 0.
    s.defaultContext = registerContext(text("default context").get());
}

KXLogger* KXDebugFactory::getLogger()
{
    createDebugFeatures();
    return state().log.get();
}

// Null when the log folder was missing at creation, so callers must test the result.
KXDynamicMenu* KXDebugFactory::getDebugMenu()
{
    createDebugFeatures();
    return state().menu.get();
}

// Does not create the features: before anything else has done so the answer is 0, and afterwards
// it is at least 1 because of the default context.
uint32_t KXDebugFactory::contextCount()
{
    return state().contextCount;
}

// Without a log the menu comes back empty, because the items below show and change the log's
// state.
LMRef<KXDynamicMenu> KXDebugFactory::createDebugMenu(KXLogger* log)
{
    auto menu = LMMake<KXDynamicMenu>("Debug");
    if (!log)
        return menu;
    auto channels = LMMake<LMMenu>("KXLog Channels");
    channels->setAutoenablesItems(false);
    const int64_t stored = LMUserDefaults::standardUserDefaults().integerForKey(kChannelsKey);
    auto table = logChannels();
    // Moves "Everything" to the front and keeps the other channels in their table order.
    std::stable_partition(table.begin(), table.end(), [](const auto& entry) { return entry.first == "Everything"; });
    for (const auto& [name, mask] : table) {
        LMMenuItem* item = channels->addItemWithTitle(name, &KXLogChannelPickAction, "");
        item->setTarget(target());
        item->setTag(static_cast<int32_t>(mask));
        item->setEnabled(true);
        // A channel is ticked when it shares at least one bit with the stored value: with 6
        // stored, mask 4 is ticked and mask 1 is not.
        item->setState((static_cast<uint32_t>(stored) & mask) != 0 ? LMOnState : LMOffState);
    }
    // With no channels to list the item carries no submenu: an empty one
    // would open as an empty popup that takes the keyboard from the menu.
    LMMenuItem* channelsItem = menu->addItem("KXLog Channels", target(), nullptr, 0);
    if (channels->numberOfItems() > 0)
        channelsItem->setSubmenu(channels.get());
    const struct {
        const char* title;
        int32_t tag;
        LMSelector action;
    } kItems[] = {
        {"Logging", kLoggingTag, &KXDebugMenuPickAction},
        {"  show", kShowTag, &KXDebugMenuPickAction},
        {"  save", kSaveTag, &KXDebugMenuPickAction},
        {"  clear", kClearTag, &KXDebugMenuPickAction},
        {"Toggle Video Standard", kVideoStandardTag, &KXPALorNTSCAction},
        {"Rebuild Timeline Movie", kRebuildTimelineMovieTag, &KXRebuildTimelineMovieAction},
        {"Dump gClipFiles to Log", kDumpClipFilesTag, &KXDumpClipFilesAction},
    };
    for (const auto& entry : kItems)
        menu->addItem(entry.title, target(), entry.action, entry.tag);
    // Later changes to this tick come from handleDebugMenuPick, so the starting state has to be
    // taken from the log here.
    menu->getItem(kLoggingTag)->setState(log->enabled() ? LMOnState : LMOffState);
    return menu;
}

uint32_t KXDebugFactory::registerContext(const LMString* name)
{
    if (!name)
        return 0;
    // May register the default context through a nested call, so the count is read only
    // afterwards. If this is the very first call, the default takes 0 and this name gets 1.
    createDebugFeatures();
    FactoryState& s = state();
    const uint32_t n = s.contextCount;
    LMMenuItem* item = nullptr;
    // The tag encodes the context: number 2 gets 3404 + 2 = 3406, which handleDebugMenuPick turns
    // back into 2. Numbers 0 to 46 fill the tags 3404 to 3450, just below kVideoStandardTag.
    if (s.menu)
        item = s.menu->insertItem(" - " + name->utf8(), target(), &KXDebugMenuPickAction,
                                  kFirstContextTag + static_cast<int32_t>(n), 4 + static_cast<int32_t>(n));
    // A context starts enabled in the log whether or not there is a menu; the item's tick then has
    // to agree with it.
    s.log->setContextEnabled(true, n);
    if (item)
        item->setState(LMOnState);
    ++s.contextCount;
    return n;
}

// Answers null, adding nothing, when the title is null or there is no Debug menu. getDebugMenu is
// called before contextCount so that the default context is already counted.
LMMenuItem* KXDebugFactory::addDebugMenuItem(const LMString* title, LMResponder* itemTarget, LMSelector action)
{
    if (!title)
        return nullptr;
    KXDynamicMenu* menu = getDebugMenu();
    if (!menu)
        return nullptr;
    return menu->addItem(title->utf8(), itemTarget, action, kFirstContextTag + static_cast<int32_t>(contextCount()));
}

// The menu's commands.

void KXDebugFactory::handleDebugMenuPick(LMMenuItem* item)
{
    if (!item)
        return;
    KXLogger* log = getLogger();
    const int32_t tag = item->tag();
    switch (tag) {
    case kLoggingTag:
        log->enable(!log->enabled());
        // The tick is read back from the log instead of assumed, so it shows what the log actually
        // did with the request.
        item->setState(log->enabled() ? LMOnState : LMOffState);
        return;
    case kShowTag:
        log->show();
        return;
    case kSaveTag:
        log->save();
        return;
    case kClearTag:
        log->clear();
        return;
    default:
        break;
    }
    // Only tags of registered contexts pass: with three contexts these are 3404 to 3406. Any other
    // tag is ignored.
    if (tag >= kFirstContextTag && tag < kFirstContextTag + static_cast<int32_t>(contextCount())) {
        const auto context = static_cast<uint32_t>(tag - kFirstContextTag);
        uint32_t index = 0;
        log->setContextEnabled(!log->getContextEnabled(context, &index), context);
        item->setState(log->getContextEnabled(context, &index) ? LMOnState : LMOffState);
    }
}

// Flips the item's mask in the stored value and saves it before ResetKXLogChannels is called. The
// value is read afresh from the defaults at each pick, so no copy of it is kept here.
void KXDebugFactory::handleKXLogChannelPick(LMMenuItem* item)
{
    if (!item)
        return;
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    auto value = static_cast<uint32_t>(defaults.integerForKey(kChannelsKey));
    const auto mask = static_cast<uint32_t>(item->tag());
    const bool everything = item->title()->utf8() == "Everything";
    LMMenu* menu = item->menu();
    // One shared bit is enough to count as on, and turning off then clears the whole mask. With 5
    // stored, mask 1 leaves 4; picking it again gives 5.
    const bool turningOff = (value & mask) != 0;
    if (turningOff)
        value &= ~mask;
    else
        value |= mask;
    if (everything && menu) {
        // "Everything" sets the tick of each item in its menu, itself included, to the same state.
        for (const auto& each : menu->itemArray())
            each->setState(turningOff ? LMOffState : LMOnState);
    } else {
        item->setState(turningOff ? LMOffState : LMOnState);
    }
    defaults.setInteger(value, kChannelsKey);
    ResetKXLogChannels();
}

void KXDebugFactory::handlePALorNTSCItem(LMMenuItem*)
{
    if (!RKIsProjectEmpty(RKGetProject())) {
        KXLoomDialogs::runAlertWithMessageText(text("Can't do that now").get(),
                                               text("You can only change the standard in an empty project.").get(),
                                               text("OK").get(), nullptr, nullptr, 0, false, nullptr);
        return;
    }
    // Switches between formats 1 and 2; a current value other than 1 becomes 1.
    RKSetProjectVideoFormat(RKGetProjectVideoFormat() == 1 ? 2 : 1);
    if (KXAppController* app = KXAppController::sharedInstance())
        app->updateProjectInfo();
}

void KXDebugFactory::rebuildTimelineMovie(LMMenuItem*)
{
    RKMediaLayer().rebuildTimelineMovieFromProject(RKGetProject());
    RKMediaLayer().updateMainMovie();
}

void KXDebugFactory::dumpClipFilesToLog(LMMenuItem*) {}

void KXDebugFactory::handleFakeCameraItem(LMMenuItem* item)
{
    if (!item)
        return;
    FactoryState& s = state();
    // The new setting comes from the item's tick, not from the stored flag. The title then names
    // what the next pick will do, so it reads "Disable" while the flag is on.
    s.fakeCamera = item->state() != LMOnState;
    item->setState(s.fakeCamera ? LMOnState : LMOffState);
    item->setTitle(s.fakeCamera ? "Disable Fake Camera" : "Enable Fake Camera");
}

void KXDebugFactory::handleTrashReport(LMMenuItem*) {}

// The run closes the project the user had open and does not reopen it, which is why it ends by
// asking the user to quit or open another.
void KXDebugFactory::handleMassProjectCoverter(LMMenuItem*)
{
    auto panel = LMOpenPanel::openPanel();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    LMRef<LMString> start = KXProject::defaultDirectory();
    // Cancelling and an empty selection both end here, before folders are made or the open project
    // is touched. Without a default directory the panel is given an empty path.
    if (panel->runModalForDirectory(start ? start->utf8() : std::string(), "", {}) != LMOKButton ||
        panel->filenames().empty())
        return;
    ConversionFolders folders;
    if (!makeConversionFolders(&folders)) {
        KXLoomDialogs::runAlertWithMessageText(text("The conversion test could not make its folders.").get(),
                                               nullptr, text("OK").get(), nullptr, nullptr, 0, false, nullptr);
        return;
    }
    const int32_t written = runConversionTest(panel->filenames().front(), folders);
    std::fprintf(stderr, "conversion test: %d projects written below %s\n", written, folders.root.c_str());
    KXLoomDialogs::runAlertWithMessageText(
        text("Time to Quit").get(),
        text("Torvel is now in a bad state (this is expected after running the mass conversion test). you must "
             "quit, run the test again, or open a new project immediately.")
            .get(),
        text("OK").get(), nullptr, nullptr, 0, false, nullptr);
}

// The conversion test.

bool KXDebugFactory::makeConversionFolders(ConversionFolders* folders)
{
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "torvel-conversion-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and pattern holds the real folder name afterwards.
    if (error || !::mkdtemp(pattern.data()))
        return false;
    folders->root = pattern;
    folders->input = folders->root / "inputProjects";
    folders->xml = folders->root / "XMLProjects";
    folders->output = folders->root / "outputProjects";
    for (const fs::path& each : {folders->input, folders->xml, folders->output})
        if (!fs::create_directory(each, error) || error)
            return false;
    return true;
}

int32_t KXDebugFactory::runConversionTest(const fs::path& folder, const ConversionFolders& folders)
{
    // The complete list is gathered before the first project is opened. A failure with one file
    // only leaves it out of the count.
    LMRef<LMMutableArray> files = projectFilesInDirectory(text(folder.c_str()).get());
    int32_t written = 0;
    for (size_t i = 0; i < files->count(); ++i) {
        // The cast relies on collectProjectFiles adding nothing but strings to the array.
        auto* path = static_cast<LMString*>(files->objectAtIndex(i));
        LMRef<LMURL> url = LMURL::fileURLWithPath(path->utf8());
        if (writeConversionTestsForURL(url.get(), folders))
            ++written;
    }
    return written;
}

// Answers an empty array, not null, for a null folder, so callers can loop without a test.
LMRef<LMMutableArray> KXDebugFactory::projectFilesInDirectory(const LMString* folder)
{
    auto files = LMMake<LMMutableArray>();
    if (folder)
        collectProjectFiles(folder->utf8(), files.get(), 0);
    return files;
}

std::string KXDebugFactory::normalizedProjectText(std::string value)
{
    // Done before the stamp search, which looks for line feeds to find where a line ends. A
    // carriage return followed by a line feed becomes two line feeds.
    for (char& c : value)
        if (c == '\r')
            c = '\n';
    static const std::string kStamp = "  Timestamp:";
    for (size_t at = value.find(kStamp); at != std::string::npos; at = value.find(kStamp, at)) {
        const size_t end = value.find('\n', at + kStamp.size());
        if (end == std::string::npos)
            break;
        // The line feed goes with the line, and the search resumes at the same position, so
        // consecutive stamps are all found. In "a\n  Timestamp: 1\nb" the stamp is at 2 and its
        // line feed at 16; erasing 15 characters leaves "a\nb".
        value.erase(at, end - at + 1);
    }
    return value;
}

// Rewrites the file in place. The contents are read completely before the stream opens, since
// opening truncates the file; when reading fails the file is left alone.
bool KXDebugFactory::normalizeProjectFile(const fs::path& file)
{
    std::string contents;
    if (FLReadRegularFile(file.string(), 256u << 20, &contents) != noErr)
        return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << normalizedProjectText(std::move(contents));
    return static_cast<bool>(out.flush());
}

// Takes one project through three stages: a normalised copy of the source, a property list written
// from the opened project, and a project saved after opening that list. True means the last save
// succeeded and no exception followed it.
bool KXDebugFactory::writeConversionTestsForURL(const LMURL* url, const ConversionFolders& folders)
{
    LMRef<LMString> path = url ? url->path() : nullptr;
    if (!path)
        return false;
    const fs::path source(path->utf8());
    const fs::path name = source.filename();
    FLRef ref{};
    if (!FilePath::makeFLRef(path.get(), &ref))
        return false;
    _RKProject* project = RKGetProject();
    FLSpec spec{};
    if (FilePath::convertFLRef(&ref, &spec)) {
        closeOpenProject();
        project->projectFile = spec;
        project->mediaFolderID = 0;
        // A project that cannot be read is reported and skipped; the test
        // goes on with the next file.
        try {
            RKOpenProject(project, nullptr);
        } catch (const RKException& failure) {
            std::fprintf(stderr, "conversion test: %s could not be opened (%d)\n", source.c_str(), failure.osStatus);
            // The flag is set to 1 for the close and to 0 after it, so the next file begins with
            // no project marked as open.
            RKSetProjectOpen(1);
            RKCloseProject(project);
            RKSetProjectOpen(0);
            return false;
        }
    }
    if (RKIsProjectOpen()) {
        const fs::path copy = folders.input / name;
        // Normalising is done on the copy; the user's source file is not rewritten.
        if (FLCopyRegularFile(source.string(), copy.string(), true) == noErr)
            normalizeProjectFile(copy);
    }
    const fs::path xml = folders.xml / name;
    const fs::path mediaLink = folders.xml / "Media";
    std::error_code error;
    // Removes a link still there under this name, because create_symlink fails on an existing one.
    // remove deletes the link itself and does not follow it, so the source's media stays
    // untouched.
    fs::remove(mediaLink, error);
    auto removeLink = [&] { fs::remove(mediaLink, error); };
    try {
        LMRef<LMDictionary> dictionary = KXProject::objectAsPropertyList(project);
        LMPropertyList::fromObject(dictionary.get()).writeFile(xml);
    } catch (...) {
        std::fprintf(stderr, "conversion test: %s could not be written\n", xml.c_str());
        return false;
    }
    // The property list lies in another folder than its source, so this link puts the source's
    // "Media" folder beside it for the reopening below.
    fs::create_symlink(source.parent_path() / "Media", mediaLink, error);
    if (error) {
        std::fprintf(stderr, "conversion test: the media link beside %s could not be made\n", xml.c_str());
        return false;
    }
    // Comes after writeFile because the attributes belong to a file that must already exist.
    FilePath::setAttributesForPath(text(xml.c_str()).get(), kProjectFileType, kProjectCreator, true);
    // This is the identifier of the folder that holds the link, not of the media folder it leads
    // to.
    const int32_t preset = fs::is_symlink(fs::symlink_status(mediaLink, error)) ? folderIdentifier(xml) : 0;

    bool done = false;
    FLRef written{};
    if (FilePath::makeFLRef(text(xml.c_str()).get(), &written) && FilePath::convertFLRef(&written, &spec)) {
        // The source project is closed before projectFile changes to the property list, so the
        // next open reads the list alone.
        closeOpenProject();
        project->projectFile = spec;
        project->mediaFolderID = preset;
        const fs::path output = folders.output / name;
        try {
            RKOpenProject(project, nullptr);
            // The order matters: the project is loaded from the property list first, and only then
            // pointed at the output path, so the save goes there and does not overwrite the list.
            // The media folder identifier is kept as it stands after opening.
            if (RKIsProjectOpen() && pointProjectAt(output, project->mediaFolderID))
                done = RKSaveProject(project, 0) == 1;
            RKCloseProject(project);
            RKSetProjectOpen(0);
            normalizeProjectFile(output);
        } catch (...) {
            std::fprintf(stderr, "conversion test: %s failed while opening or saving its copy\n", source.c_str());
            RKSetProjectOpen(1);
            RKCloseProject(project);
            RKSetProjectOpen(0);
            // An exception after a successful save, for example from the close, also makes the
            // file count as not written.
            done = false;
        }
    }
    // The link belongs to this source only; the next project brings its own "Media" folder.
    removeLink();
    return done;
}

// The first message builds the debug features if nothing has done so yet.
void KXDebugLog(const char* message, const LMObject* object, uint32_t context)
{
    if (KXLogger* log = KXDebugFactory::getLogger())
        log->log(LMString::string(message).get(), object, context);
}

extern "C" void KXDebugLogString(const char* message)
{
    if (!message)
        return;
    // A null message has been turned away above, so the string is always made from real text. The
    // local reference keeps it alive during the call to log.
    LMRef<LMString> value = LMString::string(message);
    KXDebugFactory::getLogger()->log(value.get(), nullptr, state().defaultContext);
}

// Drops the factory's references to the log and menu and starts context numbers at 0 again.
// Pointers and context numbers obtained earlier must not be used afterwards; the next request
// builds everything anew and looks for the folder again.
void KXDebugFactory::resetForTesting()
{
    state() = FactoryState{};
}
