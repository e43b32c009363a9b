// Discovery and loading of plug-in bundles, the sorted plug-in lists and
// their lookups.
#include "effects/RKPluginLists.h"
#include "effects/KXFrameworkEffects.h"

#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKShellServices.h"
#include "effects/RKPluginCall.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMBundle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <mutex>
#include <string>

// The heads of the three sorted lists. Group headers are records in the same lists, each followed
// by the members of its group.
_PluginRec* gRKTitlePlugins = nullptr;
_PluginRec* gRKTransitionPlugins = nullptr;
_PluginRec* gRKEffectPlugins = nullptr;

namespace {

struct RKKindRow {
    OSType type;
    _PluginRec** list;
    RKItemType itemType;
};
const RKKindRow kRKKindTable[] = {
    {FourCC("titl"), &gRKTitlePlugins, kRKTitlePluginItem},
    {FourCC("tran"), &gRKTransitionPlugins, kRKTransitionPluginItem},
    {FourCC("fltr"), &gRKEffectPlugins, kRKPluginItem},
};
constexpr OSType kRKPluginCreator = FourCC("Qlmk");

struct RKLegacyName {
    const char* stored;
    const char* current;
};
const RKLegacyName kRKLegacyNames[] = {
    {"Title Fade", "Centered Title"}, {"Cross Dissolve", "Cross Dissolve Fast"}, {"TX Scale Slow", "TX Scale"},
    {"TX Push Slow", "TX Push"},      {"Scale Slow", "Scale"},                   {"Push Slow", "Push"},
};

const char* const kRKBuiltInNames[] = {"Fast_Slow_Reverse"};
// Stays false while the folders are scanned, so RKIsPluginLoaded answers false for the plug-ins
// found there and RKInsertPlugin asks them for their information.
bool gRKBuiltInNamesMade = false;
bool gRKListsBuilt = false;

std::mutex& RKListsLock()
{
    static std::mutex lock;
    return lock;
}

// A missing string reads as an empty one, so the comparisons below need no null checks.
std::string RKUTF8(const LMString* s) { return s ? s->utf8() : std::string(); }
bool RKHasGroup(const _PluginRec* r) { return r->groupName && !r->groupName->utf8().empty(); }
// A comparison without options: literal, character by character.
int RKCompareNames(const LMString* a, const LMString* b)
{
    // The order is by bytes, so capitals come before small letters: "Zoom" sorts before "blur".
    const std::string x = RKUTF8(a), y = RKUTF8(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}
bool RKSameProgrammerName(const _PluginRec* a, const _PluginRec* b)
{
    return RKUTF8(a->programmerName.get()) == RKUTF8(b->programmerName.get());
}
_PluginRec* RKNext(_PluginRec* r) { return static_cast<_PluginRec*>(r->next); }

void RKInsertAfter(_PluginRec** list, _PluginRec* record, _PluginRec* after)
{
    RKInsertListItemAfter(list, record, after);
}

void RKInsertBefore(_PluginRec** list, _PluginRec* record, _PluginRec* before)
{
    // Used for group members, which have at least their header before them, so prev is not null
    // here.
    RKInsertAfter(list, record, static_cast<_PluginRec*>(before->prev));
}

_PluginRec* RKFindPluginGroupHeader(_PluginRec* list, const LMString* group)
{
    // The limit ends the walk if the links ever form a ring.
    int walked = 0;
    for (_PluginRec* r = list; r && walked < 100000000; r = RKNext(r), ++walked)
        if (r->isGroupHeader && RKCompareNames(r->menuName.get(), group) == 0)
            return r;
    return nullptr;
}

bool RKIsMemberOf(const _PluginRec* r, const LMString* group)
{
    // A header is not a member even of its own group, and a null record is a member of none, so
    // callers can pass the end of the list.
    return r && !r->isGroupHeader && RKHasGroup(r) && RKCompareNames(r->groupName.get(), group) == 0;
}

// Links the record in menu-name order, inside its group when it has one. A record whose programmer
// name is met on the way is left out without a failure, so a caller that must know has to look for
// it in the list, as RKAddBundlePlugins does.
void RKInsertPluginSorted(_PluginRec** list, _PluginRec* record, const LMString* group)
{
    // RKInsertPlugin passes no group for a header, so headers take the ungrouped path below and
    // are sorted among the ungrouped records.
    _PluginRec* header = group && !group->utf8().empty() ? RKFindPluginGroupHeader(*list, group) : nullptr;
    if (header) {
        _PluginRec* member = RKNext(header);
        if (!RKIsMemberOf(member, group)) {
            RKInsertAfter(list, record, header);
            return;
        }
        for (; member; member = RKNext(member)) {
            _PluginRec* following = RKNext(member);
            // True when records from outside the group follow, so the search must stop at this
            // member. In a group of A and C with X behind it, B goes before C and D goes after C,
            // not after X.
            const bool lastOfGroup = following && !RKIsMemberOf(following, group);
            const int order = RKCompareNames(member->menuName.get(), record->menuName.get());
            if (!lastOfGroup) {
                if (RKSameProgrammerName(member, record))
                    return;
                if (order > 0) {
                    RKInsertBefore(list, record, member);
                    return;
                }
                // The group ends with the list itself, so there is no outside record to stop at
                // and the new one becomes the last item.
                if (!following) {
                    RKInsertAfter(list, record, member);
                    return;
                }
                continue;
            }
            if (order > 0)
                RKInsertBefore(list, record, member);
            else if (order < 0)
                RKInsertAfter(list, record, member);
            return;
        }
        return;
    }
    // Ungrouped records and headers: after the last ungrouped record that
    // sorts before it.
    _PluginRec* after = nullptr;
    int walked = 0;
    for (_PluginRec* r = *list; r && walked < 100000000; r = RKNext(r), ++walked) {
        // Members of groups are passed over: only headers and ungrouped records decide the place,
        // as members follow their header's position.
        if (RKHasGroup(r))
            continue;
        if (RKSameProgrammerName(r, record))
            return;
        // Only a greater name stops the walk, so a record with an equal menu name goes behind
        // those already there.
        if (RKCompareNames(r->menuName.get(), record->menuName.get()) > 0)
            break;
        after = r;
    }
    // No ungrouped record sorts before the new one, so it becomes the head of the list.
    if (!after) {
        RKInsertListItemAt(list, record, 0);
        return;
    }
    // Linking directly after a header would split the group: "Crop" after the header "Blur" has to
    // go behind the last member of "Blur".
    if (after->isGroupHeader && !RKIsMemberOf(record, after->menuName.get())) {
        // Past the whole group: its name is the header's, not a member's.
        const LMRef<LMString> group = after->menuName;
        while (RKIsMemberOf(RKNext(after), group.get()))
            after = RKNext(after);
    }
    RKInsertAfter(list, record, after);
}

RKItemType RKItemTypeForKind(std::uint8_t kind)
{
    return kind == kRKPluginKindTitle ? kRKTitlePluginItem
                                      : kind == kRKPluginKindEffect ? kRKPluginItem : kRKTransitionPluginItem;
}

_PluginRec** RKListForKind(std::uint8_t kind)
{
    if (kind == kRKPluginKindTitle)
        return &gRKTitlePlugins;
    // Relies on the three transition kinds having consecutive values, with the one at the start
    // lowest and the one at the end highest.
    if (kind >= kRKPluginKindTransitionAtStart && kind <= kRKPluginKindTransitionAtEnd)
        return &gRKTransitionPlugins;
    if (kind == kRKPluginKindEffect)
        return &gRKEffectPlugins;
    return nullptr;
}

// A built-in effect; one in a group (the framework's) is listed under the
// framework's own name, which its parameter dialog finds it by.
void RKAddBuiltInPlugin(const char* name, LMRef<LMString> group = nullptr)
{
    auto* record = new _PluginRec{}; // plug-in records live for the whole run
    record->itemType = kRKPluginItem;
    record->programmerName = LMMake<LMString>(name);
    // The localized name is for the menu alone. A missing or empty translation falls back to the
    // plain name, so the menu entry is not blank.
    LMRef<LMString> menu = group ? nullptr : RKShell().localizedString(name);
    record->menuName = menu && !menu->utf8().empty() ? menu : LMMake<LMString>(name);
    // The group is moved away here, so the test of it above must come first.
    record->groupName = std::move(group);
    RKInsertPlugin(record, &gRKEffectPlugins);
}

OSType RKInfoCode(LMBundle* bundle, std::string_view key)
{
    const LMPropertyList* value = bundle->infoDictionary().find(key);
    // The code must be a string of exactly four bytes. Anything else gives 0, which matches no row
    // of the kind table, so the bundle adds nothing.
    if (!value || value->type() != LMPropertyList::Type::String || value->asString().size() != 4)
        return 0;
    const std::string& code = value->asString();
    // The first character takes the highest byte: "titl" becomes 0x7469746C. The casts to an
    // unsigned byte keep a character above 0x7F from filling the higher bits with its sign.
    return static_cast<OSType>(static_cast<std::uint8_t>(code[0])) << 24 |
           static_cast<OSType>(static_cast<std::uint8_t>(code[1])) << 16 |
           static_cast<OSType>(static_cast<std::uint8_t>(code[2])) << 8 | static_cast<std::uint8_t>(code[3]);
}

LMRef<LMString> RKBundleString(LMBundle* bundle, bool propertyLists, const char* key, std::int16_t listID,
                               std::int16_t index, const char* table)
{
    // Plug-ins are numbered from 1, but the enumeration in the property list counts from 0, so
    // plug-in 1 reads entry 0. The string lists take the number as it is.
    if (propertyLists)
        return bundle->stringFromEnumeration(key, static_cast<std::uint32_t>(index - 1), table, "plist");
    const std::string text = bundle->indexedString(listID, index);
    return LMMake<LMString>(text);
}

// One bundle can hold many plug-ins. They share the entry point and differ in their index, which
// RKCallPlugin passes to the entry.
void RKAddBundlePlugins(LMBundle* bundle, RKPluginMain main)
{
    const OSType type = RKInfoCode(bundle, "LCBundlePackageType");
    const OSType creator = RKInfoCode(bundle, "LCBundleSignature");
    const RKKindRow* row = nullptr;
    for (const RKKindRow& r : kRKKindTable)
        if (r.type == type && creator == kRKPluginCreator)
            row = &r;
    if (!row)
        return;
    // The names come either from this pair of property lists or from the string lists. One half of
    // the pair is not enough, and then the string lists must be there.
    const bool propertyLists =
        bundle->pathForResource("EnumeratedStrings", "plist") && bundle->pathForResource("nonLocEnumStrings", "plist");
    if (!propertyLists && !bundle->pathForResource("StringLists", "plist"))
        return;
    // The first empty menu name ends the bundle, so the names must have no gaps. The bound keeps
    // the counter within 16 bits: it stops at 0x7FFF and does not overflow.
    for (std::int16_t i = 1; i < 0x7FFF; ++i) {
        LMRef<LMString> menu = RKBundleString(bundle, propertyLists, "menuName", 16000, i, "EnumeratedStrings");
        if (!menu || menu->utf8().empty())
            break;
        LMRef<LMString> programmer;
        if (propertyLists) {
            programmer = RKBundleString(bundle, true, "programmerName", 15000, i, "nonLocEnumStrings");
            // Names of the framework's own kind end the bundle.
            if (programmer && programmer->utf8().rfind("Loom", 0) == 0)
                return;
        } else {
            programmer = RKBundleString(bundle, false, nullptr, 15000, i, nullptr);
        }
        // A missing programmer name ends the bundle, while an empty one further down merely leaves
        // the record's field null.
        if (!programmer)
            return;
        auto* record = new _PluginRec{}; // plug-in records live for the whole run
        record->bundle = bundle;
        record->index = i;
        record->menuName = menu;
        record->entry = main;
        record->itemType = row->itemType;
        if (!programmer->utf8().empty())
            record->programmerName = programmer;
        try {
            RKInsertPlugin(record, row->list);
        } catch (...) {
            // This plug-in is dropped; the bundle's others go on.
        }
        // A plug-in that failed, or whose programmer name is listed already, stays out.
        if (!RKListContainsItem(*row->list, record))
            delete record;
    }
}

void RKLoadPluginBundlesInFolder(const std::filesystem::path& folder)
{
    // Entries that cannot be looked at (a link that loops or leads nowhere)
    // are passed over: the folder is the user's, anything may be in it.
    std::error_code error;
    std::vector<std::filesystem::path> bundles;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        // Each entry has its own error code; using the loop's would let one unreadable entry end
        // the whole walk.
        if (it->is_directory(entryError) && it->path().extension() == ".bundle")
            bundles.push_back(it->path());
    }
    // The directory gives its entries in no fixed order. Sorting makes the loading order
    // repeatable, which matters because an earlier plug-in can keep a later one with the same
    // programmer name out of the list.
    std::sort(bundles.begin(), bundles.end());
    for (const auto& path : bundles) {
        LMBundle* bundle = LMBundle::bundleWithPath(path);
        if (!bundle)
            continue;
        // A bundle whose code does not load, or lacks its entry point, adds
        // nothing; the log says which and why, as for a damaged Info.plist.
        void* main = nullptr;
        try {
            // The lookup can throw or answer null. Null from a loaded bundle means that the entry
            // point is missing, and that case gets its own message.
            main = bundle->functionPointerForName("main");
            if (!main && bundle->isLoaded())
                std::fprintf(stderr, "Torvel: plug-in %s has no entry point \"main\"; it is left out\n",
                             path.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Torvel: plug-in %s cannot be loaded: %s\n", path.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "Torvel: plug-in %s cannot be loaded\n", path.c_str());
        }
        if (main)
            RKAddBundlePlugins(bundle, reinterpret_cast<RKPluginMain>(main));
    }
}

} // namespace

std::vector<std::filesystem::path> RKPluginFolders()
{
    std::vector<std::filesystem::path> folders;
    // Two steps up from the main bundle's path: /opt/app/bin/main gives
    // /opt/app/lib/torvel/PlugIns. It comes first in the result, so it is scanned before the
    // user's folder.
    if (LMBundle* main = LMBundle::mainBundle())
        folders.push_back(main->bundlePath().parent_path().parent_path() / "lib" / "torvel" / "PlugIns");
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is ignored, as if it were not set, and the folder under HOME is
    // used. With neither variable there is no user folder at all.
    if (data && data[0] == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"))
        base = std::filesystem::path(home) / ".local" / "share";
    if (!base.empty())
        folders.push_back(base / "Torvel" / "Plug-Ins");
    return folders;
}

void RKScanPluginFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    // A folder that does not exist is no failure; the user's may never have been made.
    if (!std::filesystem::is_directory(folder, error))
        return;
    // The folder's own bundles come first, because the walk below lists only what lies under it.
    RKLoadPluginBundlesInFolder(folder);
    std::vector<std::filesystem::path> folders;
    // The walk goes on past what it cannot enter or look at.
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        if (!it->is_directory(entryError))
            continue;
        if (it->path().extension() == ".bundle") {
            // A bundle is itself a directory; without this, the folders inside it would be
            // searched for further plug-ins.
            it.disable_recursion_pending();
            continue;
        }
        folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& sub : folders)
        RKLoadPluginBundlesInFolder(sub);
}

void RKBuildPluginLists()
{
    // The lock is held for the whole build and is not recursive. Nothing that runs from here, a
    // plug-in's answer included, may come back to this function on the same thread, for instance
    // through RKFindPluginByName.
    std::lock_guard<std::mutex> hold(RKListsLock());
    if (gRKListsBuilt)
        return;
    for (const auto& folder : RKPluginFolders())
        RKScanPluginFolder(folder);
    // Must be set before the built-in effects are added: they have no entry to ask, and
    // RKInsertPlugin skips the question only when RKIsPluginLoaded knows their names.
    gRKBuiltInNamesMade = true;
    for (const char* name : kRKBuiltInNames)
        RKAddBuiltInPlugin(name);
    // The framework's own effects, each under its own name, in a group of
    // their own.
    const std::vector<std::string> frameworkEffects = KXFrameworkEffectNames();
    if (!frameworkEffects.empty()) {
        LMRef<LMString> group = RKShell().localizedString("KestrelEffectsGroup");
        for (const std::string& name : frameworkEffects)
            RKAddBuiltInPlugin(name.c_str(), group ? group : LMMake<LMString>("KestrelEffectsGroup"));
    }
    gRKListsBuilt = true;
}

// Finds out the plug-in's kind and group, makes the group's header if needed and links the record.
// The plug-in's failures are thrown before the record is linked, so the caller can then free it.
void RKInsertPlugin(_PluginRec* plugin, _PluginRec** list)
{
    LMRef<LMString> group;
    // The host's own effects have no entry to call, so their kind is fixed and the group is the
    // one already in the record.
    if (RKIsPluginLoaded(plugin)) {
        plugin->kind = kRKPluginKindEffect;
        group = plugin->groupName;
    } else {
        _RKAppPluginInfo info;
        const std::int32_t result = RKGetPluginInfo(plugin, &info);
        if (result == kRKPluginResultOldBlock || result == kRKPluginResultBadVersion)
            RKThrowFailure(kRKUnsupportedVersionFailure, 11, "Bad Version");
        // This also catches a plug-in whose question failed in another way, if the cleared record
        // it left holds no valid kind.
        if (info.kind < kRKPluginKindTitle || info.kind > kRKPluginKindEffect)
            RKThrowFailure(kRKPluginNotLoadedFailure, 0, "plugin did not tell us what kind it was", "UNKNOWN MODULE");
        plugin->kind = info.kind;
        plugin->flags = info.flags;
        group = info.groupName;
    }
    plugin->groupName = group;
    if (group && !group->utf8().empty()) {
        // The header is made with the first member of a group. Its own group name is empty, so the
        // sorting treats it as an ungrouped record.
        _PluginRec* header = RKFindPluginGroupHeader(*list, group.get());
        if (!header) {
            header = new _PluginRec{}; // lives for the whole run
            header->isGroupHeader = 1;
            header->programmerName = group;
            header->menuName = group;
            header->groupName = LMMake<LMString>("");
            header->itemType = RKItemTypeForKind(plugin->kind);
            RKInsertPluginSorted(list, header, nullptr);
        }
        plugin->groupHeader = header;
    }
    plugin->isGroupHeader = 0;
    // The header must already be in the list, since the sorted insertion looks it up to find the
    // group.
    RKInsertPluginSorted(list, plugin, group.get());
}

_PluginRec* RKFindPluginByName(const char* programmerName)
{
    // The first lookup builds the lists; later calls return at once from there.
    RKBuildPluginLists();
    if (!programmerName)
        return nullptr;
    std::string name = programmerName;
    // Old names are replaced before the search: "Scale Slow" looks for "Scale". No current name in
    // the table is also a stored one, so a name is replaced at most once.
    for (const RKLegacyName& legacy : kRKLegacyNames)
        if (name == legacy.stored)
            name = legacy.current;
    for (_PluginRec* list : {gRKTitlePlugins, gRKTransitionPlugins, gRKEffectPlugins})
        for (_PluginRec* r = list; r; r = RKNext(r))
            if (r->programmerName && r->programmerName->utf8() == name)
                return r;
    return nullptr;
}

_PluginRec* RKGetPluginByKindAndIndex(std::uint8_t kind, std::int16_t index)
{
    _PluginRec** list = RKListForKind(kind);
    if (!list || index < 0)
        return nullptr;
    // The index counts all items of the list, group headers included, and the three transition
    // kinds share one list. The kind test turns a header, whose kind is not set, or a transition
    // of another kind into null.
    auto* record = static_cast<_PluginRec*>(RKGetNthListItem(*list, index));
    return record && record->kind == kind ? record : nullptr;
}

// True for the host's own effects, that is the speed effect and the framework's, and not for
// plug-ins loaded from bundles. Callers use it to tell whether there is an entry to call.
bool RKIsPluginLoaded(const _PluginRec* plugin)
{
    if (!plugin || !gRKBuiltInNamesMade || !plugin->programmerName)
        return false;
    for (const char* name : kRKBuiltInNames)
        if (plugin->programmerName->utf8() == name)
            return true;
    return KXIsFrameworkEffectPlugin(plugin);
}

namespace {
std::uint8_t RKTransitionKind(const _RKClip* clip)
{
    // Zero stands for no transition, which sends the callers to the default branch of their
    // switch.
    if (!clip || !clip->effect || !clip->effect->plugin)
        return 0;
    return clip->effect->plugin->kind;
}
} // namespace

bool RKTransitionNeedsClipBefore(const _RKClip* clip)
{
    switch (RKTransitionKind(clip)) {
    case kRKPluginKindTransitionBetween:
        return true;
    case kRKPluginKindTransitionAtStart:
        // A transition at the start normally works with the clip after it; reversed, it needs the
        // clip before it instead. One at the end is the mirror image.
        return clip->reverseDirection != 0;
    case kRKPluginKindTransitionAtEnd:
        return clip->reverseDirection == 0;
    default:
        // Without a known transition, the frames already taken from the neighbour decide. A null
        // clip also arrives here and needs none.
        return clip && clip->framesTakenBefore > 0;
    }
}

bool RKTransitionNeedsClipAfter(const _RKClip* clip)
{
    switch (RKTransitionKind(clip)) {
    case kRKPluginKindTransitionBetween:
        return true;
    case kRKPluginKindTransitionAtStart:
        return clip->reverseDirection == 0;
    case kRKPluginKindTransitionAtEnd:
        return clip->reverseDirection != 0;
    default:
        // The counterpart for the other neighbour, by the frames taken from the clip after; a null
        // clip answers false.
        return clip && clip->framesTakenAfter > 0;
    }
}

// The string still belongs to the record. Callers get a borrowed pointer, or null when the record
// or its name is missing.
LMString* RKGetPluginProgrammerName(const _PluginRec* plugin) { return plugin ? plugin->programmerName.get() : nullptr; }
LMString* RKGetPluginMenuName(const _PluginRec* plugin) { return plugin ? plugin->menuName.get() : nullptr; }

void RKSetAppPluginInfoGroupName(LMString* name, _RKAppPluginInfo* info)
{
    // The record gets a new string made from the text, so it does not share the caller's object. A
    // null name clears the field.
    if (info)
        info->groupName = name ? LMMake<LMString>(name->utf8()) : LMRef<LMString>();
}

LMString* RKGetAppPluginInfoCustomTitle(const _RKAppPluginInfo* info)
{
    // Borrowed from the information record: setting another title can free the string, so it
    // should not be kept beyond that.
    return info ? info->customButtonTitle.get() : nullptr;
}

void RKSetAppPluginInfoCustomTitle(LMString* title, _RKAppPluginInfo* info)
{
    if (info)
        info->customButtonTitle = title ? LMMake<LMString>(title->utf8()) : LMRef<LMString>();
}
