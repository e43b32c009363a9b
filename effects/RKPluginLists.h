#pragma once
// The plug-in lists: titles, transitions and effects found once per run in
// the application's plug-in folder and the user's, each sorted by menu name
// with menu groups under header records, the built-in speed effect and the
// media framework's own effects among the effects; lookups by programmer name (with the legacy names) and by
// kind and position; and whether a transition clip needs its neighbours.
#include "effects/RKPluginRecords.h"

#include <filesystem>
#include <vector>

struct _RKClip;

extern _PluginRec* gRKTitlePlugins;
extern _PluginRec* gRKTransitionPlugins;
extern _PluginRec* gRKEffectPlugins;

// The folders searched: the application's "PlugIns" folder, compiled code
// kept among its libraries (<prefix>/lib/torvel/PlugIns for resources in
// <prefix>/share/torvel, in an installed tree as in a build), and
// "$XDG_DATA_HOME/Torvel/Plug-Ins" (~/.local/share when unset).
std::vector<std::filesystem::path> RKPluginFolders();
// Builds the lists once, under the lists lock; later calls find them built.
void RKBuildPluginLists();
// Loads every bundle of the folder and of its sub-folders (a ".bundle"
// folder is not entered); a missing folder adds nothing.
void RKScanPluginFolder(const std::filesystem::path& folder);
_PluginRec* RKFindPluginByName(const char* programmerName);
_PluginRec* RKGetPluginByKindAndIndex(std::uint8_t kind, std::int16_t index);
// True for a built-in effect (one without code): the speed effect and the
// framework's effects.
bool RKIsPluginLoaded(const _PluginRec* plugin);
bool RKTransitionNeedsClipBefore(const _RKClip* clip);
bool RKTransitionNeedsClipAfter(const _RKClip* clip);
LMString* RKGetPluginProgrammerName(const _PluginRec* plugin);
LMString* RKGetPluginMenuName(const _PluginRec* plugin);
void RKSetAppPluginInfoGroupName(LMString* name, _RKAppPluginInfo* info);
LMString* RKGetAppPluginInfoCustomTitle(const _RKAppPluginInfo* info);
void RKSetAppPluginInfoCustomTitle(LMString* title, _RKAppPluginInfo* info);
// Inserts a record into its list in menu-name order (Algorithms of the
// lists): its information decides its kind, flags and group. A plug-in that
// answers 10 or 11 fails with "Bad Version", one without a known kind with
// "plugin did not tell us what kind it was".
void RKInsertPlugin(_PluginRec* plugin, _PluginRec** list);
