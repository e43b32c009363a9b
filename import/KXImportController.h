#pragma once
// The user's side of importing: the Import open panel, an importer started
// with the chosen files, the destination lists, the drop point and the
// titles, its progress in this controller's panel, its failures as alerts
// whose answer tells it whether to go on, and the keyboard focus given to
// the view that received the clips. One controller serves the program for
// its whole life (sharedInstance); every import command, drop and paste of
// media from another project reaches the importer through it.
#include "import/KXImportFileList.h"
#include "import/KXImporter.h"
#include "platform/loom/views/LMSavePanel.h"
#include "shell/KXPasteboardUtil.h"
#include "shell/KXProgressPanelController.h"

#include <optional>
#include <string>
#include <vector>

class LMMenu;

// The File menu's Import command.
extern const LMSelectorName KXImportFilesAction;
// Adds Import… to the main menu's File menu, sent to the shared controller.
void KXAddImportMenuItems(LMMenu* mainMenu);

class KXImportController : public KXProgressPanelController, public LMSavePanelDelegate, public KXClipImportServices {
public:
    KXImportController();
    ~KXImportController() override;
    // Made on first use, with its panel.
    static KXImportController* sharedInstance();

    // The Import open panel (a sheet on the sender's window when it has one).
    void importFiles(LMObject* sender);
    // The Import item follows the program's menu validation: off while the
    // monitor plays, and in the two limited formats once the project holds
    // clips.
    bool validateMenuItem(LMMenuItem* item) override;
    void openPanelDidEnd(int32_t returnCode, const std::vector<std::string>& filenames);
    bool shouldShowFilename(LMSavePanel* panel, const std::string& path) override;

    // Full imports; nothing happens for an empty list.
    KXImportResults importFilenames(const std::vector<KXImportItem>& items);
    KXImportResults importFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar,
                                    std::optional<std::vector<std::string>> titles);
    KXImportResults importFilenames(const std::vector<KXImportItem>& items, _RKClip** videoList,
                                    _RKAudioClip** audioList, LMPoint location);
    KXImportResults importFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar, _RKClip** videoList,
                                    _RKAudioClip** audioList, LMPoint location,
                                    std::optional<std::vector<std::string>> titles);
    // The same 0.1 s later, on the run loop.
    void importAfterDelayWithFilenames(const std::vector<KXImportItem>& items);
    void importAfterDelayWithFilenames(const std::vector<KXImportItem>& items, uint8_t audioBar,
                                       std::optional<std::vector<std::string>> titles);
    void importAfterDelayWithFilenames(const std::vector<KXImportItem>& items, _RKClip** videoList,
                                       _RKAudioClip** audioList, LMPoint location);
    void reallyImportFileList(KXImportFileList* list);
    // One movie that is already open.
    void importMovie(Movie movie, const LMURL* sourceURL, _RKClip** videoList, _RKAudioClip** audioList,
                     LMPoint location);

    void cancel(LMObject* sender) override;
    ActionHandler handlerForAction(LMSelector action) override;
    KXImporter* importer() const noexcept { return mImporter.get(); }
    void setImporter(KXImporter* importer) { mImporter = importer; }
    bool alertIsRunning() const noexcept { return mAlertRunning; }

    // Notification handlers.
    void importerHasProgressed(LMNotification* notification);
    void importerHasFinished(LMNotification* notification);
    void importerError(LMNotification* notification);
    void updateFirstResponder(_RKClip** videoList);

    // The paste of another project's clips.
    std::map<std::string, _RKListBaseItem*> importFilenames(const std::vector<std::string>& paths,
                                                           _RKClip** videoList, _RKAudioClip** audioList) override;

    // How an import failure is asked about: answers 1 for the first button,
    // 2 for the second. Tests replace it; nullptr restores the alert.
    using FailureQuestion = int (*)(const LMString* title, const LMString* message, const LMString* first,
                                    const LMString* second);
    static void setFailureQuestion(FailureQuestion question);

private:
    void observe();
    // The bar at 0, no texts, this panel the main progress's, shown after a
    // second.
    void showPanel();
    LMRef<KXImporter> mImporter;
    bool mAlertRunning = false;
};
