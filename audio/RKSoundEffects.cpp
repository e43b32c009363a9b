// The sound effects library: the folder scan and the records.
#include "audio/RKSoundEffects.h"

#include "core/RKAudioClip.h"
#include "core/RKException.h"
#include "platform/flint/FLFolders.h"
#include "platform/loom/foundation/LMBundle.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Head of the one list of categories and sounds. The list owns its records; a sound's category
// field only points at another record in it.
RKSoundFXRec* gSoundEffects = nullptr;
// Set by the first RKScanSoundEffectsFolders and not cleared when the list is disposed, so later
// calls add nothing. RKScanSoundEffectsFoldersIn does not consult it.
bool gScanned = false;

// Packs four characters with the first in the highest byte, so "AIFF" gives 0x41494646 and
// compares directly with what bigEndian32 reads. The array of five admits only four-character
// literals plus their terminator.
constexpr OSType fourCC(const char (&text)[5])
{
    return (static_cast<OSType>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(text[3]));
}
constexpr OSType kAIFF = fourCC("AIFF");
constexpr OSType kAIFC = fourCC("AIFC");
constexpr OSType kMPG3 = fourCC("MPG3");

// State of one root folder's walk. Each root gets a fresh one, so a category of the first folder
// cannot collect sounds of the second.
struct ScanContext {
    std::filesystem::path root;
    RKSoundFXRec* currentCategory = nullptr;
    bool foundCategory = false;
    bool isUserFolder = false;
};

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes above 127 may have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name's localization; a name that is no key stands for itself.
LMRef<LMString> localizedName(const std::string& key)
{
    LMRef<LMString> localized = StringUtil::localizedString(key);
    if (!localized || localized->utf8().empty() || localized->utf8() == StringUtil::kMissingText)
        return LMString::string(key);
    return localized;
}

void append(RKSoundFXRec* record)
{
    RKAppendListItem(&gSoundEffects, record);
}

RKSoundFXRec* newRecord()
{
    auto* record = new RKSoundFXRec{};
    record->itemType = kRKSoundEffectItem;
    return record;
}

// A folder's entries in the order the folder walks read them: names
// compared without regard to case, then by their bytes.
std::vector<std::filesystem::directory_entry> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    // The error code form keeps an unreadable folder from throwing; what was read up to then is
    // used.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const std::string left = a.path().filename().string(), right = b.path().filename().string();
        const std::string foldedLeft = lower(left), foldedRight = lower(right);
        // The byte comparison settles names that differ only in case, so "Bell" comes before
        // "bell" on each run.
        return foldedLeft != foldedRight ? foldedLeft < foldedRight : left < right;
    });
    return entries;
}

size_t itemCount(const std::filesystem::path& folder)
{
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// A direct sub-folder of more than two items makes a category.
void folderFound(const std::filesystem::path& folder, ScanContext& context)
{
    // Each entry counts, whatever its kind: a folder of two sounds makes no category, while two
    // sounds and a text file do.
    if (folder.parent_path() != context.root || itemCount(folder) <= 2)
        return;
    context.foundCategory = true;
    RKSoundFXRec* record = newRecord();
    record->isCategory = true;
    record->name = localizedName(folder.stem().string());
    append(record);
    context.currentCategory = record;
}

OSType soundTypeOf(const std::filesystem::path& file, const FLRef& ref)
{
    FLCatalogInfo info{};
    // The catalog's file type wins over the name. If it is missing or is some other type, the
    // extension decides without regard to case, so "Door.AIFF" is accepted; 0 means the file is no
    // sound for this list.
    if (FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr) {
        const OSType type = info.deskInfo.file.fileType;
        if (type == kAIFF || type == kAIFC || type == kMPG3)
            return type;
    }
    const std::string extension = lower(file.extension().string());
    if (extension == ".aiff")
        return kAIFF;
    if (extension == ".aifc")
        return kAIFC;
    if (extension == ".mp3")
        return kMPG3;
    return 0;
}

void fileFound(const std::filesystem::path& file, ScanContext& context)
{
    const bool direct = file.parent_path() == context.root;
    // Loose files at the top are taken from the user's folder only; in the program's folder a
    // sound must lie in a sub-folder.
    if (direct && !context.isUserFolder)
        return;
    FLRef ref{};
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(file.c_str()), &ref, nullptr) != noErr)
        return;
    const OSType type = soundTypeOf(file, ref);
    if (type == 0)
        return;
    RKSoundFXRec* record = newRecord();
    // The record joins the list only after it is filled, so on failure it can be deleted without
    // being unlinked.
    try {
        record->fileType = type;
        record->file = ref;
        record->name = localizedName(file.stem().string());
        if (type == kMPG3) {
            record->seconds = RKGetAudioFileDuration(&ref);
        } else {
            bool compressed = false;
            double seconds = 0.0;
            // Three outcomes: a plain file gives its length from the header, a compressed one is
            // measured like an MP3, and an unreadable header leaves the length as newRecord set it
            // while the sound is still listed.
            if (RKUncompressedAIFFSeconds(file, &seconds, &compressed))
                record->seconds = seconds;
            else if (compressed)
                record->seconds = RKGetAudioFileDuration(&ref);
        }
        if (context.foundCategory && !direct)
            record->category = context.currentCategory;
    } catch (const RKException&) {
        // A sound whose record could not be filled is left out.
        DisposeSoundFX(record);
        return;
    }
    append(record);
}

// Goes depth first and reports a folder before its contents, so a category precedes its sounds in
// the list. Deeper folders make no category of their own: a sound in Animals/Big belongs to
// Animals if that folder qualified.
void walk(const std::filesystem::path& folder, ScanContext& context)
{
    for (const auto& entry : entriesOf(folder)) {
        std::error_code error;
        // Tested first because is_directory follows links; skipping them keeps a link to a parent
        // folder from making the walk endless.
        if (entry.is_symlink(error))
            continue;
        if (entry.is_directory(error)) {
            folderFound(entry.path(), context);
            walk(entry.path(), context);
        } else if (entry.is_regular_file(error)) {
            fileFound(entry.path(), context);
        }
    }
}

void scanFolder(const std::filesystem::path& folder, bool isUserFolder)
{
    ScanContext context;
    // Compared with parent_path() of the entries found, so it must be given without a trailing
    // slash or no entry would count as direct.
    context.root = folder;
    context.isUserFolder = isUserFolder;
    walk(folder, context);
}

uint32_t bigEndian32(const unsigned char* bytes)
{
    // Widening before the shift avoids overflowing a signed int when the first byte is 0x80 or
    // more.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// An 80-bit extended number as a double.
double extended80(const unsigned char* bytes)
{
    const int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | bytes[2 + i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    // The exponent is biased by 16383, and the mantissa carries its integer bit at bit 63, hence
    // the further 63. For 44100 the exponent is 16398 and the mantissa 0xAC44 shifted left by 48,
    // so the scale is 2 to the power -48 and the result is 44100.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (bytes[0] & 0x80) ? -value : value;
}

} // namespace

RKSoundFXRec* RKSoundEffectsList()
{
    return gSoundEffects;
}

bool RKSoundEffectsListHolds(const void* record)
{
    // Only the list's own records are read, never the one asked about, so an arbitrary pointer may
    // be passed.
    for (_RKListBaseItem* each = gSoundEffects; each; each = each->next)
        if (each == record)
            return true;
    return false;
}

void RKScanSoundEffectsFolders()
{
    if (gScanned)
        return;
    gScanned = true;
    const LMBundle* main = LMBundle::mainBundle();
    // The user's own sound effects live in the program's data folder.
    std::filesystem::path support;
    FLRef folder{};
    std::uint8_t path[4096] = {};
    // The folder is not created for the scan. If either call fails, the path stays empty and the
    // user's sounds are skipped.
    if (FLFindFolder(kUserDomain, kApplicationSupportFolderType, kDontCreateFolder, &folder) == noErr &&
        FLRefMakePath(&folder, path, sizeof path) == noErr)
        support = reinterpret_cast<const char*>(path);
    RKScanSoundEffectsFoldersIn(main ? main->resourcePath() : std::filesystem::path(), support);
}

void RKScanSoundEffectsFoldersIn(const std::filesystem::path& resources, const std::filesystem::path& support)
{
    std::error_code error;
    if (!resources.empty()) {
        const std::filesystem::path program = resources / "Sound Effects";
        // Only the program's folder is created when absent. The error is not examined, because the
        // directory test after it decides whether to scan.
        std::filesystem::create_directories(program, error);
        if (std::filesystem::is_directory(program, error))
            scanFolder(program, false);
    }
    if (!support.empty()) {
        const std::filesystem::path user = support / "Sound Effects";
        if (std::filesystem::is_directory(user, error))
            scanFolder(user, true);
    }
}

void RKDisposeSoundEffectsList()
{
    while (RKSoundFXRec* first = gSoundEffects) {
        // The record is unlinked before it is deleted, since the loop depends on the head moving
        // on to a live record.
        RKRemoveListItem(&gSoundEffects, first);
        DisposeSoundFX(first);
    }
}

LMString* RKGetSoundFXName(const RKSoundFXRec* record)
{
    // The pointer is borrowed from the record; a caller keeping the name longer than the record
    // needs its own reference.
    return record ? record->name.get() : nullptr;
}

// Does not touch the list, so a listed record must be removed from it first.
void DisposeSoundFX(RKSoundFXRec* record)
{
    delete record;
}

// Works out the length from the header alone. On false, seconds is untouched, and compressed tells
// a compressed AIFC (true) from a file that could not be used (false). The compressed pointer may
// be null; seconds may not.
bool RKUncompressedAIFFSeconds(const std::filesystem::path& file, double* seconds, bool* compressed)
{
    if (compressed)
        *compressed = false;
    std::ifstream in(file, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    if (bigEndian32(header) != fourCC("FORM"))
        return false;
    const uint32_t form = bigEndian32(header + 8);
    if (form != kAIFF && form != kAIFC)
        return false;
    // Chunks until COMM; each is padded to an even length.
    for (int guard = 0; guard < 64; ++guard) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            return false;
        const uint32_t id = bigEndian32(chunk);
        const uint32_t size = bigEndian32(chunk + 4);
        if (id != fourCC("COMM")) {
            // An odd size is followed by one pad byte, so a chunk of 5 bytes is skipped as 6.
            // Without this, the following chunk headers would be read one byte off.
            in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
            continue;
        }
        unsigned char comm[22] = {};
        // Channels, frame count, sample size and rate take 2, 4, 2 and 10 bytes, which puts the
        // frames at offset 2 and the rate at 8. AIFC adds the four-byte compression type at 18.
        const size_t wanted = form == kAIFC ? 22 : 18;
        if (size < wanted || !in.read(reinterpret_cast<char*>(comm), static_cast<std::streamsize>(wanted)))
            return false;
        if (form == kAIFC && bigEndian32(comm + 18) != fourCC("NONE")) {
            if (compressed)
                *compressed = true;
            return false;
        }
        const uint32_t frames = bigEndian32(comm + 2);
        const double rate = extended80(comm + 8);
        // The negated test also turns away a NaN, and the upper bound keeps the rate times 65536
        // within 32 bits.
        if (!(rate >= 1.0) || rate >= 65536.0)
            return false;
        // The rate as the unsigned 16.16 number the header's reader gives.
        const auto fixed = static_cast<uint32_t>(rate * 65536.0);
        *seconds = static_cast<double>(frames) / (static_cast<double>(fixed) / 65536.0);
        return true;
    }
    return false;
}
