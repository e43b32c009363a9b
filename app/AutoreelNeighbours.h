#pragma once
// The automatic movie in the program: the maker's host over the camera-mode
// view, the panes, the views, the importer and the project, with the
// progress sheet and the set-up panel; installed as the run behind the File
// menu's item and the welcome window's button.

// Installs the run (once, at start-up).
void KXInstallProgramAutoreel();
