// The sound effects library over a folder tree of files made by ffmpeg:
// which files become records, their categories, types, names and lengths
// (against ffprobe), and the header reader on damaged files.
#include "audio/RKAudioServiceEntries.h"
#include "audio/RKSoundEffects.h"
#include "core/RKServiceRegistry.h"
#include "media/KXMediaLayerServices.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace soundeffectstest {

using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
namespace fs = std::filesystem;

// Writes short real AIFF and MP3 files into a temporary folder tree, scans the tree and compares
// the resulting linked list with what was written. The list and the installed media services are
// shared by the whole process, so the fixture clears and installs them before a test and undoes
// both after it. Tests write their files first, then scan, then read the list. The AIFF header
// reader is checked separately, on altered copies of one good file.
void makeSound(const fs::path& path, const std::string& rate, const std::string& seconds, const std::string& codec)
{
    fs::create_directories(path.parent_path());
    // The container follows the codec, not the file name, so names such as "Honk.MP3" are free to
    // test the spelling of extensions.
    const auto result = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=" + rate + ":duration=" + seconds, "-c:a", codec,
                                 "-f", codec == "libmp3lame" ? "mp3" : "aiff", path.string()});
    // A failed ASSERT leaves just this helper; the calling test goes on without the file.
    ASSERT_EQ(result.status, 0) << result.err;
}

double probedSeconds(const fs::path& path)
{
    const auto result = RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                 "default=noprint_wrappers=1:nokey=1", path.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // atof gives 0 for output that isn't a number, so a failed probe shows up as a length of zero.
    return std::atof(result.out.c_str());
}

void touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a sound";
}

// Holds copies of the values, so a result stays usable after the list is disposed of.
struct Seen {
    std::string name;
    std::string category;
    OSType type;
    double seconds;
};

class SoundEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The services are handed over by address, so the fixture has to outlive their
        // installation; TearDown takes them out before the member is destroyed.
        RKInstallMediaLayerServices(&media);
        RKDisposeSoundEffectsList();
    }
    void TearDown() override
    {
        // Disposes of the list while the services are still installed, the reverse of the order in
        // which a test sets them up.
        RKDisposeSoundEffectsList();
        RKInstallMediaLayerServices(nullptr);
    }
    std::vector<Seen> scanned()
    {
        std::vector<Seen> seen;
        // Categories and sounds share one flat list. Brackets mark a category, because a sound
        // without a category also has an empty second field.
        for (_RKListBaseItem* item = RKSoundEffectsList(); item; item = item->next) {
            auto* r = static_cast<RKSoundFXRec*>(item);
            if (r->isCategory)
                seen.push_back({"[" + r->name->utf8() + "]", "", r->fileType, r->seconds});
            else
                seen.push_back({r->name->utf8(), r->category ? r->category->name->utf8() : "", r->fileType, r->seconds});
        }
        return seen;
    }
    KXMediaLayerCoreServices media;
    TempFolder folder{"torvel-soundfx"};
};

constexpr OSType kAIFF = 0x41494646; // 'AIFF'
constexpr OSType kMPG3 = 0x4D504733; // 'MPG3'

TEST_F(SoundEffects, FolderTreeBecomesCategoriesAndSounds)
{
    // The scan is given the parent folders and looks for "Sound Effects" inside them, as the call
    // below shows.
    const fs::path app = fs::path(folder.path()) / "Resources" / "Sound Effects";
    const fs::path user = fs::path(folder.path()) / "home" / "Sound Effects";
    // Directly in the program's folder: not listed.
    makeSound(app / "Loose.aiff", "22050", "1", "pcm_s16be");
    // A category of three items, one of them a folder with a sound two
    // levels down.
    makeSound(app / "Animals" / "Bark.aiff", "22050", "2", "pcm_s16be");
    makeSound(app / "Animals" / "Deep" / "Chirp.aiff", "44100", "0.5", "pcm_s16be");
    // The third item that makes Animals a category, beside Bark.aiff and Deep. It counts toward
    // the three but gets no record.
    touch(app / "Animals" / "readme.txt");
    // Two items make no category: they join the one made last.
    makeSound(app / "Small" / "Drip.AIFF", "48000", "0.25", "pcm_s16be");
    makeSound(app / "Small" / "Honk.MP3", "44100", "1", "libmp3lame");
    // The user's folder: a loose sound is listed without a category.
    makeSound(user / "Mine.aiff", "22050", "1", "pcm_s16be");

    RKScanSoundEffectsFoldersIn(fs::path(folder.path()) / "Resources", fs::path(folder.path()) / "home");
    const std::vector<Seen> seen = scanned();
    std::vector<std::string> names;
    for (const Seen& s : seen)
        names.push_back(s.name + "/" + s.category);
    // Chirp is listed under Animals, not Deep, and Drip and Honk join Animals because Small made
    // no category. Mine stays without one although a category was made earlier.
    EXPECT_EQ(names, (std::vector<std::string>{"[Animals]/", "Bark/Animals", "Chirp/Animals", "Drip/Animals",
                                               "Honk/Animals", "Mine/"}));
    // Stops here on a wrong count, since the checks below index up to 5.
    ASSERT_EQ(seen.size(), 6u);
    // 44,100 frames at 22,050 Hz.
    EXPECT_DOUBLE_EQ(seen[1].seconds, 2.0);
    EXPECT_EQ(seen[1].type, kAIFF);
    EXPECT_EQ(seen[4].type, kMPG3);
    EXPECT_EQ(seen[0].type, 0u);
    EXPECT_EQ(seen[0].seconds, 0.0);
    const std::vector<std::pair<size_t, fs::path>> probed = {
        {2, app / "Animals" / "Deep" / "Chirp.aiff"}, {3, app / "Small" / "Drip.AIFF"},
        {4, app / "Small" / "Honk.MP3"}, {5, user / "Mine.aiff"}};
    // An MP3 frame at 44.1 kHz lasts 1152 / 44100, about 0.026 s, so the tolerance is a little
    // over two frames.
    for (const auto& [index, path] : probed)
        EXPECT_NEAR(seen[index].seconds, probedSeconds(path), 0.06) << path;
    // The program's folder is made when missing; no user folder is fine.
    RKDisposeSoundEffectsList();
    const fs::path bare = fs::path(folder.path()) / "Bare";
    RKScanSoundEffectsFoldersIn(bare, fs::path(folder.path()) / "nobody");
    // Bare itself didn't exist, so the scan makes the parent folder as well.
    EXPECT_TRUE(fs::is_directory(bare / "Sound Effects"));
    EXPECT_EQ(RKSoundEffectsList(), nullptr);
}

TEST_F(SoundEffects, AudioServicesReadOnlyListedRecords)
{
    const fs::path user = fs::path(folder.path()) / "home" / "Sound Effects";
    makeSound(user / "Mine.aiff", "22050", "1", "pcm_s16be");
    // The empty first path leaves the program's folder out, so Mine is the head of the list.
    RKScanSoundEffectsFoldersIn({}, fs::path(folder.path()) / "home");
    RKAudioServiceEntries entries;
    _RKListBaseItem* mine = RKSoundEffectsList();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(entries.soundEffectName(mine)->utf8(), "Mine");
    EXPECT_DOUBLE_EQ(entries.soundEffectDuration(mine), 1.0);
    EXPECT_FALSE(entries.soundEffectIsFolder(mine));
    // An address that is no record of the list is not read.
    RKSoundFXRec stranger{};
    // A value that would show up if the record were read. An unlisted address gives 0.0 and counts
    // as a folder, even though its own fields are zeroed.
    stranger.seconds = 9.0;
    EXPECT_EQ(entries.soundEffectDuration(&stranger), 0.0);
    EXPECT_TRUE(entries.soundEffectIsFolder(&stranger));
}

TEST_F(SoundEffects, HeaderReaderRefusesWhatItCannotRead)
{
    const fs::path good = fs::path(folder.path()) / "good.aiff";
    makeSound(good, "22050", "2", "pcm_s16be");
    std::ifstream in(good, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* what;
        std::string bytes;
        bool read;
    };
    // 30 bytes hold the 12-byte FORM header but can't hold a whole 26-byte COMM chunk after it.
    // The RIFF case changes the first four bytes and nothing else.
    const std::vector<Case> cases = {
        {"whole", bytes, true},
        {"cut in the header", bytes.substr(0, 30), false},
        {"not a FORM", "RIFF" + bytes.substr(4), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const fs::path path = fs::path(folder.path()) / "case.aiff";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the reader opens the file. Truncating keeps the tail of a longer case out of a
        // shorter one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // Both start values differ from the expected answers. The reader must therefore set
        // compressed to false even when it refuses the file; seconds is checked just for the whole
        // file, 44,100 frames / 22,050 Hz = 2.0.
        double seconds = -1;
        bool compressed = true;
        EXPECT_EQ(RKUncompressedAIFFSeconds(path, &seconds, &compressed), c.read) << c.what;
        EXPECT_FALSE(compressed) << c.what;
        if (c.read) {
            EXPECT_DOUBLE_EQ(seconds, 2.0);
        }
    }
}

} // namespace soundeffectstest
