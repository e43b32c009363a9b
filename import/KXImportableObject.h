#pragma once
// What is known about one import item's file before it is imported: its
// URL, its file reference, the file opened as a movie, what the movie holds
// and its length in frames of the project's format. Finding out never
// raises: every problem ends in the record (no URL, or a status), and the
// caller decides.
#include "core/RKClipImport.h"
#include "import/KXImportItem.h"
#include "platform/loom/foundation/LMURL.h"

#include <cstdint>
#include <memory>

struct KXImportableInfo {
    // The core's part: file reference, URL, movie and the content flags.
    _importableFile file{};
    LMRef<LMURL> url;    // the item's URL (holds file.url); nil when none
    int16_t status = 0;  // 0 usable; -43 file not found; else the failing step's
    bool soundAuthorized = false;
    bool videoAuthorized = false;
    bool soundProtected = false;
    bool videoProtected = false;
    int32_t durationFrames = 0;

    KXImportableInfo() = default;
    ~KXImportableInfo();
    KXImportableInfo(const KXImportableInfo&) = delete;
    KXImportableInfo& operator=(const KXImportableInfo&) = delete;

    bool hasVideo() const noexcept { return file.hasVideo != 0; }
    bool hasSound() const noexcept { return file.hasSound != 0; }
    bool isImage() const noexcept { return file.canOpenAsImage != 0; }
    bool isFileURL() const { return url && url->isFileURL(); }
    // Disposes of the movie when one is open.
    void closeMovie();
};

class KXImportableObject {
public:
    KXImportableObject() = delete;
    // A new record; its movie stays open.
    static std::unique_ptr<KXImportableInfo> infoForObject(const KXImportItem& item);
    // The URL the item names: a path's file URL, a URL's own, a file
    // specification's file; nil for none.
    static LMRef<LMURL> urlForItem(const KXImportItem& item);
};
