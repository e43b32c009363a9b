// The web camera's decisions: pillar-boxing in wide projects, the time
// limit from the free space, the camera and microphone chosen, names cut at
// character boundaries, the end of a recording that must be converted (the
// recording kept when the conversion fails), and what the camera notifier
// reads: iris texts, firmware revisions and configuration ROM leaves.
#include "capture/KXAVCManager.h"
#include "capture/view/IIDCNotifier.h"
#include "capture/view/KXWebCameraRules.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(WebCameraRules, PillarBoxingKeepsTheHeightAndCentresAFourByThreePicture)
{
    struct Row {
        int32_t format;
        Rect in;
        Rect out;
    };
    const Row rows[] = {
        // 16:9 formats: 4:3 of the height, centred.
        {5, {0, 0, 360, 640}, {0, 80, 360, 560}},
        {9, {10, 20, 370, 660}, {10, 100, 370, 580}},
        // Odd sizes: trunc(h * 4 / 3), the inset halved toward zero.
        {4, {0, 0, 361, 641}, {0, 80, 361, 561}},
        {7, {0, 0, 101, 333}, {0, 99, 101, 234}},
        // A view narrower than 4:3 gets a negative inset (the picture is wider than it).
        {10, {0, 0, 300, 300}, {0, -50, 300, 350}},
        // 4:3 formats (DV, MPEG-4, the web camera's own) are left alone.
        {1, {0, 0, 360, 640}, {0, 0, 360, 640}},
        {2, {0, 0, 361, 641}, {0, 0, 361, 641}},
        {8, {0, 0, 480, 640}, {0, 0, 480, 640}},
        {3, {0, 0, 100, 500}, {0, 0, 100, 500}},
    };
    for (const Row& row : rows) {
        const Rect got = KXPillarBoxedBounds(row.in, row.format);
        EXPECT_EQ(got.top, row.out.top) << "format " << row.format;
        EXPECT_EQ(got.left, row.out.left) << "format " << row.format;
        EXPECT_EQ(got.bottom, row.out.bottom) << "format " << row.format;
        EXPECT_EQ(got.right, row.out.right) << "format " << row.format;
    }
}

TEST(WebCameraRules, TheTimeLimitLeavesAboutFiftyThousandKilobytesFree)
{
    struct Row {
        double freeBytes;
        int64_t seconds;
    };
    const Row rows[] = {
        {0.0, 1},
        {-5.0, 1},
        {10.0 * 1024 * 1024, 1},                       // 10 MB: below the reserve, still one second
        {50000.0 * 1024, 1},                           // exactly the reserve
        {(50000.0 + 5800) * 1024, 1},                  // one second's worth
        {(50000.0 + 5800 * 2) * 1024 - 1, 1},          // a byte short of two
        {(50000.0 + 5800 * 2) * 1024, 2},
        {(50000.0 + 5800 * 100) * 1024 + 1023.9, 100}, // the kilobytes are truncated first
        {1e15, 168372836},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KXWebCameraRecordSeconds(row.freeBytes), row.seconds) << row.freeBytes;
}

TEST(WebCameraRules, TheChosenCameraOrElseTheBuiltInOneOrElseTheDefault)
{
    KXWebCameraChoice choice;
    KXWebCameraDevice device = KXChooseWebCamera(choice);
    EXPECT_TRUE(device.useDefault);
    EXPECT_FALSE(device.builtIn);

    choice.builtInName = "IIDC 1394 Video";
    choice.builtInInput = 0;
    device = KXChooseWebCamera(choice);
    EXPECT_FALSE(device.useDefault);
    EXPECT_EQ(device.name, "IIDC 1394 Video");
    EXPECT_TRUE(device.builtIn);
    EXPECT_TRUE(KXUseBuiltInMicrophone(choice, "Oculet Audio", 1));
    EXPECT_FALSE(KXUseBuiltInMicrophone(choice, "", 1));
    EXPECT_FALSE(KXUseBuiltInMicrophone(choice, "Oculet Audio", -1));

    choice.selectedName = "USB Camera";
    choice.selectedInput = 0;
    device = KXChooseWebCamera(choice);
    EXPECT_EQ(device.name, "USB Camera");
    EXPECT_FALSE(device.builtIn);
    EXPECT_FALSE(KXUseBuiltInMicrophone(choice, "Oculet Audio", 1));

    // The built-in camera chosen in the menu is still the built-in camera.
    choice.selectedName = "IIDC 1394 Video";
    device = KXChooseWebCamera(choice);
    EXPECT_TRUE(device.builtIn);
    EXPECT_TRUE(KXUseBuiltInMicrophone(choice, "Oculet Audio", 1));

    // A name without an input is no choice.
    choice.selectedInput = -1;
    choice.selectedName = "USB Camera";
    EXPECT_EQ(KXChooseWebCamera(choice).name, "IIDC 1394 Video");
}

TEST(WebCameraRules, NamesOfTheMenu)
{
    EXPECT_TRUE(KXIsBuiltInCameraName("Built-in OCULET"));
    EXPECT_TRUE(KXIsBuiltInCameraName("oculet"));
    EXPECT_FALSE(KXIsBuiltInCameraName("Ocul et"));
    EXPECT_FALSE(KXIsWebCameraDeviceName("DV Video"));
    EXPECT_FALSE(KXIsWebCameraDeviceName("DVCPRO"));
    EXPECT_TRUE(KXIsWebCameraDeviceName("dv lower case"));
    EXPECT_TRUE(KXIsWebCameraDeviceName(""));

    // Cut at 255 bytes, never inside a character.
    std::string name(253, 'a');
    name += "\xC3\xA9\xC3\xA9"; // é é: bytes 253..256
    EXPECT_EQ(KXCutNameAtCharacter(name, 255), std::string(253, 'a') + "\xC3\xA9");
    EXPECT_EQ(KXCutNameAtCharacter(name, 254), std::string(253, 'a'));
    std::string euro(62, 'b');
    euro += "\xE2\x82\xAC"; // €: bytes 62..64
    EXPECT_EQ(KXCutNameAtCharacter(euro, 63), std::string(62, 'b'));
    EXPECT_EQ(KXCutNameAtCharacter("short", 63), "short");
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WebCameraRules, AConvertedRecordingIsDeletedOnlyWhenTheImportMadeClips)
{
    torvel::testsupport::TempFolder folder;
    const std::string package = folder / "Trip.TorvelProject";
    std::filesystem::create_directories(package + "/Media");
    const std::string recording = package + "/Media/Clip 01.mov";

    // The import succeeds: it read the file beside the Media folder, which
    // is gone afterwards, and the Media folder holds no copy.
    WriteFile(recording, "recorded movie");
    std::string seen;
    KXTranscodeResult result = KXTranscodeRecording(recording, [&](const std::string& moved) {
        seen = ReadFile(moved);
        return true;
    });
    EXPECT_EQ(result.outcome, KXTranscodeOutcome::Converted);
    EXPECT_EQ(result.importedFrom, package + "/Clip 01.mov");
    EXPECT_EQ(seen, "recorded movie");
    EXPECT_FALSE(std::filesystem::exists(result.importedFrom));
    EXPECT_FALSE(std::filesystem::exists(recording));

    // The import fails (or is cancelled): the recording goes back where it
    // was, whole, and stays the clip.
    WriteFile(recording, "second recording");
    result = KXTranscodeRecording(recording, [](const std::string&) { return false; });
    EXPECT_EQ(result.outcome, KXTranscodeOutcome::KeptRecording);
    EXPECT_EQ(ReadFile(recording), "second recording");
    EXPECT_FALSE(std::filesystem::exists(package + "/Clip 01.mov"));

    // No importer at all is a failed import too.
    result = KXTranscodeRecording(recording, nullptr);
    EXPECT_EQ(result.outcome, KXTranscodeOutcome::KeptRecording);
    EXPECT_EQ(ReadFile(recording), "second recording");

    // A file of the same name already beside the Media folder is left
    // alone: the recording is imported where it is, and kept when that fails.
    WriteFile(package + "/Clip 01.mov", "someone else's");
    result = KXTranscodeRecording(recording, [&](const std::string& moved) {
        seen = moved;
        return false;
    });
    EXPECT_EQ(seen, recording);
    EXPECT_EQ(result.outcome, KXTranscodeOutcome::KeptRecording);
    EXPECT_EQ(ReadFile(package + "/Clip 01.mov"), "someone else's");
    EXPECT_EQ(ReadFile(recording), "second recording");
}

TEST(CameraNotifier, IrisTextsAndFirmwareRevisions)
{
    struct Iris {
        const char* text;
        const char* status;
    };
    const Iris irises[] = {
        {"Iris open", kOculetIrisOpen},
        {"OPEN", kOculetIrisOpen},
        {"closed", kOculetIrisClosed},
        {"Login Failed: open", kOculetIrisStateUnknown},
        {"pending", kOculetIrisStateUnknown},
        {"", kOculetIrisStateUnknown},
        {"reopened then closed", kOculetIrisOpen},
    };
    for (const Iris& iris : irises)
        EXPECT_STREQ(IIDCNotifier::irisStatusForStateString(iris.text), iris.status) << iris.text;

    struct Revision {
        const char* text;
        int32_t version;
    };
    const Revision revisions[] = {{"1.0.2", 102}, {"1.2", 120}, {"2.1", 210}, {"1.10", 110},
                                  {"100.1", 1001}, {"", 0}, {"x", 0}, {"9", 90}};
    for (const Revision& revision : revisions)
        EXPECT_EQ(IIDCNotifier::firmwareVersionFromRevision(revision.text), revision.version) << revision.text;
}

// A text leaf: header (length in quadlets), two descriptor quadlets, text.
std::vector<uint32_t> TextLeaf(const std::string& text, uint32_t claimedLength = 0)
{
    std::vector<uint32_t> leaf;
    const size_t quadlets = 2 + (text.size() + 3) / 4;
    leaf.push_back((claimedLength ? claimedLength : static_cast<uint32_t>(quadlets)) << 16);
    leaf.push_back(0);
    leaf.push_back(0);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t q = 0;
        for (size_t k = 0; k < 4; ++k)
            q |= static_cast<uint32_t>(i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0) << (24 - 8 * k);
        leaf.push_back(q);
    }
    return leaf;
}

// A unit directory at quadlet 0 pointing at a unit-dependent directory with
// the vendor and model leaves.
std::vector<uint32_t> CameraROM(const std::vector<uint32_t>& vendor, const std::vector<uint32_t>& model)
{
    std::vector<uint32_t> rom;
    rom.push_back(3u << 16);        // unit directory: 3 entries
    rom.push_back(0x12u << 24 | 0xA02D);
    rom.push_back(0x13u << 24 | 0x102);
    rom.push_back(0xD4u << 24 | 1); // unit-dependent directory at the next quadlet
    rom.push_back(2u << 16);        // 2 entries
    rom.push_back(0x81u << 24 | 2); // vendor leaf: 2 quadlets on
    rom.push_back(0x82u << 24 | static_cast<uint32_t>(1 + vendor.size()));
    rom.insert(rom.end(), vendor.begin(), vendor.end());
    rom.insert(rom.end(), model.begin(), model.end());
    return rom;
}

TEST(CameraNotifier, ConfigurationROMLeavesAreCheckedAgainstTheROMsEnd)
{
    std::string vendor, model;
    std::vector<uint32_t> rom = CameraROM(TextLeaf("\x01Vendra Inc."), TextLeaf("Oculet\n\n"));
    ASSERT_TRUE(IIDCReadCameraNames(rom, 0, &vendor, &model));
    EXPECT_EQ(vendor, "Vendra Inc.");
    EXPECT_EQ(model, "Oculet");

    // A model leaf that claims more quadlets than the ROM holds is refused.
    rom = CameraROM(TextLeaf("Vendra"), TextLeaf("Oculet", 0xFFFF));
    EXPECT_FALSE(IIDCReadCameraNames(rom, 0, &vendor, &model));
    // So is one cut off by the ROM's end, and a directory running past it.
    rom = CameraROM(TextLeaf("Vendra"), TextLeaf("Oculet"));
    rom.pop_back();
    EXPECT_FALSE(IIDCReadCameraNames(rom, 0, &vendor, &model));
    rom = CameraROM(TextLeaf("Vendra"), TextLeaf("Oculet"));
    rom[4] = 40u << 16;
    EXPECT_FALSE(IIDCReadCameraNames(rom, 0, &vendor, &model));
    // An entry pointing outside the ROM, and a missing unit-dependent directory.
    rom = CameraROM(TextLeaf("Vendra"), TextLeaf("Oculet"));
    rom[6] = 0x82u << 24 | 0xFFFFFF;
    EXPECT_FALSE(IIDCReadCameraNames(rom, 0, &vendor, &model));
    rom = CameraROM(TextLeaf("Vendra"), TextLeaf("Oculet"));
    rom[3] = 0x38u << 24 | 1;
    EXPECT_FALSE(IIDCReadCameraNames(rom, 0, &vendor, &model));

    // A long leaf is read to 64 quadlets: 62 of text, 248 characters.
    std::vector<uint32_t> leaf = TextLeaf(std::string(400, 'x'));
    std::string text;
    ASSERT_TRUE(IIDCReadTextLeaf(leaf, 0, &text));
    EXPECT_EQ(text.size(), 248u);
    // Bytes outside ASCII do not pass as text.
    leaf = TextLeaf("Cam\xE9ra");
    ASSERT_TRUE(IIDCReadTextLeaf(leaf, 0, &text));
    EXPECT_EQ(text, "Cam?ra");
    EXPECT_FALSE(IIDCReadTextLeaf(leaf, leaf.size(), &text));
    EXPECT_FALSE(IIDCReadTextLeaf({}, 0, &text));
}

} // namespace

TEST(QuickvaneVersion, FirstTwoPartsComparedAsNumbersFromTwoPointTwo)
{
    struct Case {
        const char* version;
        bool usable;
    } cases[] = {{"2.2", true},   {"2.2.0", true}, {"3.0", true},  {"3", true},    {"2.10", true},
                 {"2.1.9", false}, {"2.1", false},  {"2", false},   {"1.99", false}, {"", false},
                 {"two", false},   {"2.x", false},  {".5", false}};
    for (const Case& c : cases)
        EXPECT_EQ(KXQuickvaneVersionIsUsable(c.version), c.usable) << c.version;
}
