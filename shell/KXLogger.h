#pragma once
// The developer's debug log: an in-memory ring of the last 1000 records,
// written, filtered by the contexts switched on, to standard error or
// appended to a dated file in the debug log folder ("~/magiclogfolder").
// A log made without permission to switch on (the folder was missing when it
// was made) ignores everything. Main thread only.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <cstdio>
#include <string>

// One entry of the ring, fixed at creation.
class KXLogRecord : public LMObject {
public:
    // objStr nil: no object was given with the message.
    KXLogRecord(const LMString* str, const LMString* objStr, uint32_t ticks, uint32_t context);

    LMString* getStr() const noexcept { return mStr.get(); }
    LMString* getObjStr() const noexcept { return mObjStr.get(); }
    uint32_t getTicks() const noexcept { return mTicks; }
    uint32_t getContext() const noexcept { return mContext; }

private:
    LMRef<LMString> mStr;
    LMRef<LMString> mObjStr;
    uint32_t mTicks;
    uint32_t mContext;
};

class KXLogger : public LMObject {
public:
    static constexpr uint32_t kCapacity = 1000;
    // The stored setting and its two values.
    static constexpr const char* kEnabledKey = "lenabledkey";
    static constexpr const char* kEnabledValue = "lenabled";
    static constexpr const char* kDisabledValue = "ldisabled";

    // The debug log folder, "~/magiclogfolder" expanded. Developer features
    // (the log, the Debug menu) exist only while it exists.
    static LMRef<LMString> debugLogFolder();
    static bool isDebugLogFolderPresent();

    // Reads the stored setting at once when okToEnable is set.
    KXLogger(const LMString* path, bool okToEnable);
    // A log destroyed while on saves itself first.
    ~KXLogger() override;

    void applyPrefs();
    void enable(bool flag);
    bool enabled() const noexcept { return mEnabled; }

    void log(const LMString* message, const LMObject* object, uint32_t context);
    void print(std::FILE* stream);
    void show();
    void save();
    void clear();

    LMMutableArray* getEnabledContexts();
    void setEnabledContexts(LMMutableArray* contexts);
    void setContextEnabled(bool flag, uint32_t context);
    bool getContextEnabled(uint32_t context, uint32_t* index);

    // For inspection: the slot of the next record and whether the ring wrapped.
    uint32_t nextSlot() const noexcept { return mCount; }
    bool wrapped() const noexcept { return mWrapped; }
    uint32_t recordCount() const noexcept { return mRecords ? static_cast<uint32_t>(mRecords->count()) : 0; }

private:
    bool folderUsable(bool creating) const;

    bool mEnabled = false;
    LMRef<LMMutableArray> mRecords;
    LMRef<LMString> mPath;
    uint32_t mCount = 0;
    bool mWrapped = false;
    bool mOkToEnable;
    LMRef<LMMutableArray> mEnabledContexts;
};
