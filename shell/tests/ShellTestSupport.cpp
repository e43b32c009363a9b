#include "shell/tests/ShellTestSupport.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

// Font look-up keeps fontconfig's configuration for the life of the process;
// it is never freed, by design, and is not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace ShellTest {

namespace {

std::unique_ptr<torvel::testsupport::TempFolder> gHomeFolder;
std::filesystem::path gHome;

// Made before the first test runs, so every stand-in that reads the
// environment on first use (user defaults, find-folder) sees the private home.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        gHomeFolder = std::make_unique<torvel::testsupport::TempFolder>("torvel-shell");
        ASSERT_TRUE(gHomeFolder->valid());
        gHome = gHomeFolder->path();
        ::setenv("HOME", gHome.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            std::filesystem::path folder = gHome / name;
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    void TearDown() override { gHomeFolder.reset(); }
};

[[maybe_unused]] ::testing::Environment* const gPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

const std::array<const char*, 10> kStoredNames = {"DV-NTSC",      "DV-PAL",       "MPEG",      "HDV720P2997",
                                                  "DV-NTSC-WIDE", "DV-PAL-WIDE",  "HDV1080I2997", "OCULET",
                                                  "HDV720P25",    "HDV1080I25"};

} // namespace

const std::filesystem::path& home()
{
    return gHome;
}

std::filesystem::path freshFolder(const std::string& name)
{
    std::filesystem::path folder = gHome / "work" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

int32_t NeighbourDouble::formatIdForXmlName(std::string_view name)
{
    for (std::size_t i = 0; i < kStoredNames.size(); ++i)
        if (name == kStoredNames[i])
            return static_cast<int32_t>(i + 1);
    return 0;
}

LMRef<LMString> NeighbourDouble::xmlNameForFormatId(int32_t formatId)
{
    if (formatId < 1 || formatId > 10)
        return nullptr;
    return LMString::string(kStoredNames[formatId - 1]);
}

} // namespace ShellTest
