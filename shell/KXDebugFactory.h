#pragma once
// The developer's features: the one shared debug log, its numbered logging
// contexts and, only while the debug log folder ("~/magiclogfolder") exists,
// a "Debug" menu on the menu bar (the log, the contexts, the video standard
// of an empty project, a rebuild of the timeline movie). Also the mass
// conversion test, which opens every project below a folder, writes it as a
// property list and saves that again, keeping the three versions side by
// side. Main thread only.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/loom/views/LMResponder.h"
#include "shell/KXDynamicMenu.h"
#include "shell/KXLogger.h"

#include <cstdint>
#include <filesystem>
#include <string>

class LMMenuItem;

extern const LMSelectorName KXDebugMenuPickAction;
extern const LMSelectorName KXLogChannelPickAction;
extern const LMSelectorName KXPALorNTSCAction;
extern const LMSelectorName KXRebuildTimelineMovieAction;
extern const LMSelectorName KXDumpClipFilesAction;
extern const LMSelectorName KXFakeCameraAction;
extern const LMSelectorName KXTrashReportAction;
extern const LMSelectorName KXMassProjectConverterAction;

class KXDebugFactory {
public:
    KXDebugFactory() = delete;

    // The Debug menu's tags.
    static constexpr int32_t kLoggingTag = 3400;
    static constexpr int32_t kShowTag = 3401;
    static constexpr int32_t kSaveTag = 3402;
    static constexpr int32_t kClearTag = 3403;
    static constexpr int32_t kFirstContextTag = 3404;
    static constexpr int32_t kVideoStandardTag = 3451;
    static constexpr int32_t kRebuildTimelineMovieTag = 3455;
    static constexpr int32_t kDumpClipFilesTag = 3460;
    static constexpr const char* kChannelsKey = "debugLogChannels";

    static KXLogger* getLogger();
    static KXDynamicMenu* getDebugMenu();
    static void createDebugFeatures();
    static bool magicLogFolderExists();
    static LMRef<KXLogger> createLogger(bool okToEnable);
    static LMRef<KXDynamicMenu> createDebugMenu(KXLogger* log);
    // The context's number (0 for no name, registering nothing).
    static uint32_t registerContext(const LMString* name);
    static LMMenuItem* addDebugMenuItem(const LMString* title, LMResponder* target, LMSelector action);
    static uint32_t contextCount();

    // The menu's actions, each given the item picked.
    static void handleDebugMenuPick(LMMenuItem* item);
    static void handleKXLogChannelPick(LMMenuItem* item);
    static void handlePALorNTSCItem(LMMenuItem* item);
    static void rebuildTimelineMovie(LMMenuItem* item);
    static void dumpClipFilesToLog(LMMenuItem* item);
    static void handleFakeCameraItem(LMMenuItem* item);
    static void handleTrashReport(LMMenuItem* item);
    static void handleMassProjectCoverter(LMMenuItem* item);

    // The conversion test. Its three folders ("inputProjects", "XMLProjects",
    // "outputProjects") lie in a private folder of its own made for the run
    // (mode 0700), never in shared fixed places.
    struct ConversionFolders {
        std::filesystem::path root;
        std::filesystem::path input;
        std::filesystem::path xml;
        std::filesystem::path output;
    };
    // Makes the folders of one run; false when they cannot be made.
    static bool makeConversionFolders(ConversionFolders* folders);
    // Runs the test over the project files below the folder; answers how
    // many were written out.
    static int32_t runConversionTest(const std::filesystem::path& folder, const ConversionFolders& folders);
    static LMRef<LMMutableArray> projectFilesInDirectory(const LMString* folder);
    // False when the file's step ended early.
    static bool writeConversionTestsForURL(const LMURL* url, const ConversionFolders& folders);
    // A project file's text with carriage returns made line feeds and every
    // "  Timestamp:" line removed.
    static std::string normalizedProjectText(std::string text);
    static bool normalizeProjectFile(const std::filesystem::path& file);

    // Forgets the features (tests only: the menu leaves the menu bar).
    static void resetForTesting();
};

// Logs a message through the shared log under the default context.
extern "C" void KXDebugLogString(const char* message);

// Logs a record (a short operation name, with its object) through the
// shared log under the context.
void KXDebugLog(const char* message, const LMObject* object, uint32_t context);
