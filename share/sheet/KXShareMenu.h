#pragma once
// The Share menu of the menu bar, and the destinations the share sheet
// shows, made once with the menu.
class LMMenu;
class KXShareSheetServices;

// Adds the "Share" menu to the main menu (nothing without one) and gives
// the sheet the program's answers and its destinations.
void KXAddShareMenuItems(LMMenu* mainMenu, KXShareSheetServices* services);
