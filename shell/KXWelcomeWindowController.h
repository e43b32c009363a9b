#pragma once
// The welcome window, shown whenever no project is open: large buttons to
// create a new project and to open one (and the automatic movie, which
// stays disabled until the program can make one), and Quit. The
// application controller shows it after any step that leaves no project
// open and closes it when a new or open command starts.
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/LMWindowController.h"

#include <functional>

class GraphicalButton;

class KXWelcomeWindowController : public LMWindowController {
public:
    static KXWelcomeWindowController& instance();
    std::string windowLayoutName() const override { return "KXWelcomeWindow"; }
    void awakeFromLayout() override;

    // Shows (centred the first time it appears) when no project is open.
    void showWelcomeWindowIfNoProject();
    void closeWelcomeWindow();
    bool isWelcomeWindowVisible();

    // What the buttons do: the application controller's new and open
    // commands, which the program installs.
    void setCommands(std::function<void()> createNew, std::function<void()> openExisting);
    void createNewProject(LMObject* sender);
    void openExistingProject(LMObject* sender);
    void quitApplication(LMObject* sender);

    GraphicalButton* mCreateButton = nullptr;
    GraphicalButton* mOpenButton = nullptr;
    GraphicalButton* mAutoreelButton = nullptr;

private:
    std::function<void()> mCreate;
    std::function<void()> mOpen;
};
