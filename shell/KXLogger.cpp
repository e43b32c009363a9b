/*
 * Keeps debug messages in a fixed-size ring and writes them out oldest first. enable makes the
 * ring, log fills it, and print walks it and passes on the records whose context is switched on;
 * show and save are print to different streams. mCount, mWrapped and the length of mRecords
 * describe one state together, so they have to change together. Saving empties the ring, so the
 * next file starts with new messages.
 */
#include "shell/KXLogger.h"

#include "shell/FilePath.h"
#include "shell/KXPreferences.h"

#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <filesystem>

// Builds its own strings from the text, so the record does not depend on what the caller does with
// the originals. A null message or object text stays null, which print tells apart.
KXLogRecord::KXLogRecord(const LMString* str, const LMString* objStr, uint32_t ticks, uint32_t context)
    : mStr(str ? LMString::string(str->utf8()) : nullptr)
    , mObjStr(objStr ? LMString::string(objStr->utf8()) : nullptr)
    , mTicks(ticks)
    , mContext(context)
{
}

LMRef<LMString> KXLogger::debugLogFolder()
{
    LMRef<LMString> folder = LMString::string("~/magiclogfolder");
    return KXPreferences::stringByExpandingTildeInPath(folder.get());
}

bool KXLogger::isDebugLogFolderPresent()
{
    std::error_code error;
    // The overload with an error code returns false when the path cannot be examined, where the
    // other one would throw.
    return std::filesystem::is_directory(debugLogFolder()->utf8(), error);
}

KXLogger::KXLogger(const LMString* path, bool okToEnable)
    : mPath(path ? LMString::string(path->utf8()) : nullptr)
    , mOkToEnable(okToEnable)
{
    if (mOkToEnable)
        applyPrefs();
}

KXLogger::~KXLogger()
{
    // The test is on mEnabled, so a log that was switched off before its end drops its records
    // unwritten.
    if (mEnabled)
        save();
}

// Can switch the log on but not off: a missing setting or another value leaves the present state
// as it is.
void KXLogger::applyPrefs()
{
    LMRef<LMString> value = LMUserDefaults::standardUserDefaults().stringForKey(kEnabledKey);
    if (value && value->utf8() == kEnabledValue)
        enable(true);
}

// Something that exists at the path is usable only if it is a folder; a plain file there is not
// replaced. With creating false a missing folder is simply not usable.
bool KXLogger::folderUsable(bool creating) const
{
    if (!mPath || mPath->empty())
        return false;
    std::error_code error;
    if (std::filesystem::exists(mPath->utf8(), error))
        return std::filesystem::is_directory(mPath->utf8(), error);
    // Made through the toolbox: private to its owner.
    return creating && FilePath::createDir(mPath.get());
}

void KXLogger::enable(bool flag)
{
    if (!mOkToEnable)
        return;
    bool usable = folderUsable(flag);
    if (!flag) {
        mEnabled = false;
    } else if (usable) {
        // The ring outlives switching off and on again, so mCount and mWrapped still fit it and
        // earlier records are kept.
        if (!mRecords) {
            mRecords = LMMutableArray::array();
        }
        mEnabled = true;
    }
    // Stores the state reached, not the one asked for. If the folder cannot be had, a log that was
    // off stays off and the disabled value is written.
    LMRef<LMString> stored = LMString::string(mEnabled ? kEnabledValue : kDisabledValue);
    LMUserDefaults::standardUserDefaults().setObject(stored.get(), kEnabledKey);
}

void KXLogger::log(const LMString* message, const LMObject* object, uint32_t context)
{
    if (!mEnabled)
        return;
    // The object is turned into text now, so the record shows it as it was at the time of the
    // message and holds no reference to it.
    LMRef<LMString> objectText = object ? LMString::string(object->description()) : nullptr;
    LMRef<KXLogRecord> record = LMMake<KXLogRecord>(message, objectText.get(), TickCount(), context);
    // While the ring fills, mCount equals the array's length and the insertion appends. After the
    // wrap that slot holds the oldest record, which is replaced.
    if (mWrapped)
        mRecords->replaceObjectAtIndex(mCount, record);
    else
        mRecords->insertObject(record, mCount);
    // The 1000th record goes to slot 999; mCount then reaches 1000, returns to 0, and from there
    // on records are overwritten.
    if (++mCount > kCapacity - 1) {
        mCount = 0;
        mWrapped = true;
    }
}

void KXLogger::print(std::FILE* stream)
{
    if (!mEnabled || !mRecords || mRecords->count() == 0 || !stream)
        return;
    // Oldest first: from the next slot to the end, then from the start.
    struct Run {
        uint32_t from;
        uint32_t to;
    };
    // One run is enough until the ring wraps. After 1003 records mCount is 3, so slots 3 to 999
    // come first and then 0 to 2. If it wrapped with mCount at 0, the array is already in order.
    Run runs[2] = {{0, mCount}, {0, 0}};
    int runCount = 1;
    if (mWrapped) {
        if (mCount != 0) {
            runs[0] = {mCount, kCapacity};
            runs[1] = {0, mCount};
            runCount = 2;
        } else {
            runs[0] = {0, kCapacity};
        }
    }
    bool wroteSeparator = false;
    bool wroteLine = false;
    bool havePrevious = false;
    uint32_t previousTicks = 0;
    for (int r = 0; r < runCount; ++r) {
        for (uint32_t slot = runs[r].from; slot < runs[r].to; ++slot) {
            if (slot >= mRecords->count())
                break;
            auto* record = LMCast<KXLogRecord>(mRecords->objectAtIndex(slot));
            if (!record)
                break;
            // With no context switched on nothing is written, not even the separator, which waits
            // for the first record that passes.
            if (!getContextEnabled(record->getContext(), nullptr))
                continue;
            if (!wroteSeparator) {
                std::fputs("\n- - -\n", stream);
                wroteSeparator = true;
            }
            LMString* message = record->getStr();
            if (!message)
                continue;
            // Ticks since the last printed record, so time spent on filtered records is included.
            // The unsigned 32-bit subtraction survives a counter that starts over: from 0xFFFFFFF0
            // to 0x10 gives 32.
            unsigned long difference = havePrevious ? static_cast<uint32_t>(record->getTicks() - previousTicks) : 0;
            previousTicks = record->getTicks();
            havePrevious = true;
            if (LMString* objectText = record->getObjStr())
                std::fprintf(stream, "%5lu, %2lu, %s, %s\n", difference, static_cast<unsigned long>(record->getContext()),
                             message->UTF8String(), objectText->UTF8String());
            else
                std::fprintf(stream, "%5lu, %2lu, %s \n", difference, static_cast<unsigned long>(record->getContext()),
                             message->UTF8String());
            wroteLine = true;
        }
    }
    if (wroteLine)
        std::fflush(stream);
}

void KXLogger::show()
{
    print(stderr);
}

// The records are cleared only after the file was opened and printed to. When the file cannot be
// made or opened, they stay in the ring.
void KXLogger::save()
{
    if (!mEnabled || !mPath)
        return;
    std::string path = mPath->utf8() + "/log " + LMDate::date()->description();
    // The file is made (private to its owner) by the toolbox, then appended to.
    FLRef ref{};
    LMRef<LMString> pathString = LMString::string(path);
    if (!FilePath::makeFLRef(pathString.get(), &ref))
        return;
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return;
    print(file);
    std::fclose(file);
    clear();
}

void KXLogger::clear()
{
    // A log that is off keeps its records, so clearing has to come before switching off.
    if (!mEnabled)
        return;
    if (mRecords)
        mRecords->removeAllObjects();
    // Both go back with the emptied array; otherwise log would replace or insert at slots that no
    // longer exist.
    mCount = 0;
    mWrapped = false;
}

// Makes the list on first use, so the other context methods need no null test. It starts empty,
// with every context off.
LMMutableArray* KXLogger::getEnabledContexts()
{
    if (!mEnabledContexts)
        mEnabledContexts = LMMutableArray::array();
    return mEnabledContexts.get();
}

void KXLogger::setEnabledContexts(LMMutableArray* contexts)
{
    // The given array itself is used, so changes made to it elsewhere affect the filter. Null
    // brings back an empty list at the next use.
    mEnabledContexts = contexts;
}

void KXLogger::setContextEnabled(bool flag, uint32_t context)
{
    // The index is filled in only when the context is present, the one case where it is used for
    // the removal. Adding only when absent keeps each context from being listed twice through this
    // method.
    uint32_t index = 0;
    bool present = getContextEnabled(context, &index);
    if (flag && !present)
        getEnabledContexts()->addObject(LMNumber::numberWithUnsignedInt(context));
    else if (!flag && present)
        getEnabledContexts()->removeObjectAtIndex(index);
}

bool KXLogger::getContextEnabled(uint32_t context, uint32_t* index)
{
    LMMutableArray* contexts = getEnabledContexts();
    for (size_t i = 0; i < contexts->count(); ++i) {
        auto* number = LMCast<LMNumber>(contexts->objectAtIndex(i));
        if (number && number->unsignedIntValue() == context) {
            if (index)
                *index = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}
