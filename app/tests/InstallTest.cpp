// The installed tree can be moved as a whole: installed into a temporary
// prefix and then renamed, the program starts there and finds its resources
// there, and the support library loads from there with the libraries it
// needs, none of them from the build tree.

#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;

bool UnderPrefix(const std::string& path, const fs::path& prefix)
{
    return path.rfind(prefix.string() + "/", 0) == 0;
}

// Our own libraries among the paths (loaded objects, or the program's
// dynamic-loader trace).
bool IsTorvelLibrary(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name.rfind("libtorvel_", 0) == 0 || name.rfind("libTorvelSupport", 0) == 0 ||
           name.rfind("libStrandel", 0) == 0;
}

// The paths of the shared objects now in the process.
std::vector<std::string> LoadedObjects()
{
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    return loaded;
}

class MovedInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<TempFolder>("torvel-install");
        const fs::path first = *folder_ / "first";
        const auto installed = RunTool({"cmake", "--install", TORVEL_BUILD_DIR, "--prefix", first.string()});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        prefix_ = *folder_ / "moved";
        fs::rename(first, prefix_);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static inline std::unique_ptr<TempFolder> folder_;
    static inline fs::path prefix_;
};

TEST_F(MovedInstall, LayoutAndVersionedSupportLibrary)
{
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "bin" / "torvel"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share" / "torvel" / "Info.plist"));
    const fs::path lib = prefix_ / "lib" / "torvel";
    if (!fs::exists(lib / "libTorvelSupport.so.1"))
        GTEST_SKIP() << "the support library is not configured in this build";
    // Current version 33.0.0; the SONAME carries the compatibility version 1.
    EXPECT_TRUE(fs::is_regular_file(lib / "libTorvelSupport.so.33.0.0"));
    const auto dynamic = RunTool({"readelf", "-d", (lib / "libTorvelSupport.so.33.0.0").string()});
    EXPECT_NE(dynamic.out.find("Library soname: [libTorvelSupport.so.1]"), std::string::npos) << dynamic.out;
}

// The decoder library looks for the picture decoder's bundle in the
// private frameworks folder beside itself.
TEST_F(MovedInstall, DecoderBundleLiesBesideTheDecoderLibrary)
{
    const fs::path lib = prefix_ / "lib" / "torvel";
    if (!fs::exists(lib / "libStrandel.so.1"))
        GTEST_SKIP() << "the decoder library is not configured in this build";
    const fs::path bundle = lib / "PrivateFrameworks" / "Quickvane.framework";
    EXPECT_TRUE(fs::is_regular_file(bundle / "Quickvane"));
    const std::string list = torvel::testsupport::ReadFileText((bundle / "Info.plist").string());
    EXPECT_NE(list.find("org.torvel.Quickvane"), std::string::npos) << list;
    EXPECT_FALSE(fs::exists(prefix_ / "lib" / "torvel" / "plug-ins" / "Quickvane"));
}

// Compiled code lies under lib/: the built-in plug-in bundles in
// lib/torvel/PlugIns, where the host looks for them (two folders up from its
// resources, then lib/torvel/PlugIns), and nothing under share/ is a binary.
// Each bundle's module loads from the moved tree with our libraries from it.
TEST_F(MovedInstall, PlugInBundlesLieAmongTheLibrariesAndLoadFromThere)
{
    for (const auto& entry : fs::recursive_directory_iterator(prefix_ / "share")) {
        if (!entry.is_regular_file())
            continue;
        const std::string head = torvel::testsupport::ReadFileText(entry.path().string()).substr(0, 4);
        EXPECT_NE("\x7f" "ELF", head) << entry.path() << " is compiled code under share/";
    }
    const fs::path plugins = prefix_ / "share" / "torvel" / ".." / ".." / "lib" / "torvel" / "PlugIns";
    int bundles = 0;
    for (const char* name : {"Titles", "Prismfade", "Fades"}) {
        const fs::path bundle = plugins / (std::string(name) + ".bundle");
        if (!fs::exists(bundle))
            continue;
        ++bundles;
        SCOPED_TRACE(bundle.string());
        EXPECT_TRUE(fs::is_regular_file(bundle / "Info.plist"));
        void* handle = dlopen((bundle / name).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_NE(nullptr, dlsym(handle, "main"));
    }
    if (bundles == 0)
        GTEST_SKIP() << "no plug-in is configured in this build";
    const std::vector<std::string> loaded = LoadedObjects();
    for (const std::string& path : loaded) {
        if (IsTorvelLibrary(path)) {
            EXPECT_TRUE(UnderPrefix(path, prefix_)) << path;
        }
    }
}

TEST_F(MovedInstall, EveryRunpathIsRelativeToItsBinary)
{
    std::vector<fs::path> binaries = {prefix_ / "bin" / "torvel"};
    for (const auto& entry : fs::recursive_directory_iterator(prefix_ / "lib" / "torvel")) {
        if (entry.is_regular_file() && entry.path().string().find(".so") != std::string::npos)
            binaries.push_back(entry.path());
    }
    ASSERT_GT(binaries.size(), 1u);
    for (const fs::path& binary : binaries) {
        SCOPED_TRACE(binary.string());
        const auto dynamic = RunTool({"readelf", "-d", binary.string()});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        for (const std::string& line : torvel::testsupport::Lines(dynamic.out)) {
            if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
                continue;
            const std::string paths = line.substr(line.find('[') + 1);
            EXPECT_EQ(paths.rfind("$ORIGIN", 0), 0u) << line;
            EXPECT_EQ(paths.find(":/"), std::string::npos) << line;
        }
    }
}

TEST_F(MovedInstall, ProgramStartsWithItsOwnLibrariesAndResources)
{
    // A session of its own (home, settings and the running copies), so
    // that no other copy of the program and no setting of the user's counts.
    const fs::path session = *folder_ / "session";
    fs::create_directories(session / "runtime");
    fs::permissions(session / "runtime", fs::perms::owner_all);
    // The dynamic loader's trace names every library it initialises.
    std::vector<std::string> command = {"env", "LD_DEBUG=libs", "HOME=" + session.string(),
                                        "XDG_CONFIG_HOME=" + (session / "config").string(),
                                        "XDG_DATA_HOME=" + (session / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (session / "runtime").string()};
    // Under the leak checker, what the window system's libraries keep for
    // the life of the process is not the program's.
    command.push_back("LSAN_OPTIONS=suppressions=" +
                      (fs::path(TORVEL_SOURCE_TREE) / "cmake" / "lsan-gui.supp").string());
    command.push_back((prefix_ / "bin" / "torvel").string());
    command.push_back("--quit-after-launch");
    const auto run = RunTool(command);
    EXPECT_EQ(run.status, 0) << run.err;
    const fs::path resources = fs::weakly_canonical(prefix_ / "share" / "torvel");
    EXPECT_NE(run.err.find("Torvel started (resources in " + resources.string() + ")"), std::string::npos)
        << run.err;
    int ours = 0;
    for (const std::string& line : torvel::testsupport::Lines(run.err)) {
        const size_t at = line.find("calling init: ");
        if (at == std::string::npos)
            continue;
        const std::string path = line.substr(at + 14);
        if (!IsTorvelLibrary(path))
            continue;
        ++ours;
        EXPECT_TRUE(UnderPrefix(path, prefix_)) << path;
    }
    EXPECT_GT(ours, 0);
}

TEST_F(MovedInstall, SupportLibraryLoadsFromTheMovedTree)
{
    const fs::path library = prefix_ / "lib" / "torvel" / "libTorvelSupport.so.1";
    if (!fs::exists(library))
        GTEST_SKIP() << "the support library is not configured in this build";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto* version = static_cast<const double*>(dlsym(handle, "TorvelSupportVersionNumber"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, 33.0);
    // Every library of ours now in the process came from the moved tree.
    const std::vector<std::string> loaded = LoadedObjects();
    int ours = 0;
    for (const std::string& path : loaded) {
        if (!IsTorvelLibrary(path))
            continue;
        ++ours;
        EXPECT_TRUE(UnderPrefix(path, prefix_)) << path;
    }
    EXPECT_GE(ours, 2);
}

} // namespace
