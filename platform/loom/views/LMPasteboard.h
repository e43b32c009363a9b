#pragma once
// Pasteboards: named stores of typed data. The general pasteboard is the
// desktop's clipboard (strings and file names travel as text and URI lists;
// the editor's own types as private formats); the drag pasteboard carries a
// drag's data. An owner that declares types may give the data only when it
// is asked for (provideDataForType).
//
// Record addresses travel only inside one process: they are written beside
// a token of this process and read back only when the token is this one's.
// Whether an address is a live record of the current project is the
// reader's check.

#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view LMGeneralPboard = "LMGeneralPboard";
inline constexpr std::string_view LMDragPboard = "LMDragPboard";
inline constexpr std::string_view LMFindPboard = "LMFindPboard";

inline constexpr std::string_view LMStringPboardType = "LMStringPboardType";
// A property-list array of POSIX paths.
inline constexpr std::string_view LMFilenamesPboardType = "LMFilenamesPboardType";
// A property-list array of one URL text.
inline constexpr std::string_view LMURLPboardType = "LMURLPboardType";

class LMPasteboard;

class LMPasteboardOwner {
public:
    virtual ~LMPasteboardOwner() = default;
    // Give the data of the type now (with setData or a sibling).
    virtual void provideDataForType(LMPasteboard* pasteboard, std::string_view type) {}
    // Another declaration took the pasteboard.
    virtual void pasteboardChangedOwner(LMPasteboard* pasteboard) {}
};

class LMPasteboard : public LMObject {
public:
    static LMPasteboard* generalPasteboard();
    // The same name gives the same pasteboard.
    static LMPasteboard* pasteboardWithName(std::string_view name);
    static LMRef<LMPasteboard> pasteboardWithUniqueName();

    const std::string& name() const noexcept { return mName; }

    // Replaces the contents by these types (their data to come); answers the
    // new change count. The owner is not retained.
    int32_t declareTypes(const std::vector<std::string>& types, LMPasteboardOwner* owner);
    int32_t addTypes(const std::vector<std::string>& types, LMPasteboardOwner* owner);
    std::vector<std::string> types();
    // The first of the types the pasteboard holds; "" when none.
    std::string availableTypeFromArray(const std::vector<std::string>& types);
    int32_t changeCount() const noexcept { return mChangeCount; }

    // False for a type not declared.
    bool setData(const LMData* data, std::string_view type);
    bool setString(const LMString* string, std::string_view type);
    // A property list as its XML form.
    bool setPropertyList(const LMObject* propertyList, std::string_view type);
    // Nil when absent (the owner is asked first when it promised the type).
    LMRef<LMData> dataForType(std::string_view type);
    LMRef<LMString> stringForType(std::string_view type);
    LMRef<LMObject> propertyListForType(std::string_view type);

    bool setRecordAddresses(const std::vector<uint64_t>& addresses, std::string_view type);
    // Empty unless this process wrote them.
    std::vector<uint64_t> recordAddressesForType(std::string_view type);
    static uint64_t processToken();

    struct Private;
    Private* privateData() const noexcept { return d.get(); }
    explicit LMPasteboard(std::string name);
    ~LMPasteboard() override;

private:
    std::unique_ptr<Private> d;
    std::string mName;
    int32_t mChangeCount = 0;
};
