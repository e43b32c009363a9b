// The import's file work beside cp of the same bytes: 200 stills (1920 x
// 1080 JPEGs, each copied into a media folder with its 240-pixel thumbnail
// drawn beside it) and a 10-minute DV-PAL file (copied frame by frame
// through the buffered DV file object, as the import copies a DV stream).
// cp gets the same sources into a folder of its own after ours, so both
// read from a warm cache. Each is timed as it returns and again with the
// sync that follows it (its pages written to disk), so that neither starts
// behind the other's unwritten pages. The machine's load is printed with
// the figures.
//
//   import_files_bench [stills] [DV minutes]   (200 10 by default)
#include "import/KXStillCopy.h"
#include "media/RKDVFiles.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLForks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double TimeCommand(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return Seconds(start);
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

FLIORefNum OpenFork(const fs::path& path, std::int8_t permission)
{
    if (!fs::exists(path))
        std::ofstream(path).flush();
    FLRef ref{};
    FLName name{};
    FLGetDataForkName(&name);
    FLIORefNum fork = 0;
    if (FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr) != noErr ||
        FLOpenFork(&ref, name.length, name.text, permission, &fork) != noErr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return fork;
}

// Frame by frame through the DV file object, two buffers each way, as the
// import does; answers the frames copied.
long CopyDV(const fs::path& from, const fs::path& to)
{
    constexpr std::uint64_t kFrame = 144000;
    const FLIORefNum in = OpenFork(from, fsRdPerm);
    const FLIORefNum out = OpenFork(to, fsRdWrPerm);
    RKDVFileRef reader = RKNewDVFileRef(in);
    RKDVFileRef writer = RKNewDVFileRef(out);
    RKOpenDVFileForRead(reader, kFrame, 2);
    RKOpenDVFileForWrite(writer, kFrame, 2);
    std::vector<std::uint8_t> frame(kFrame);
    long copied = 0;
    for (bool more = true; more;) {
        std::uint64_t read = kFrame;
        more = RKReadDVFile(reader, frame.data(), &read);
        if (read == kFrame) {
            RKWriteDVFileFrame(writer, frame.data(), kFrame);
            ++copied;
        }
    }
    RKCloseDVFile(reader);
    RKCloseDVFile(writer);
    RKDisposeDVFileRef(&reader);
    RKDisposeDVFileRef(&writer);
    FLCloseFork(in);
    FLCloseFork(out);
    return copied;
}

} // namespace

int main(int argc, char** argv)
{
    const int stills = argc > 1 ? std::atoi(argv[1]) : 200;
    const int minutes = argc > 2 ? std::atoi(argv[2]) : 10;
    const fs::path folder = fs::temp_directory_path() / ("torvel-import-bench-" + std::to_string(::getpid()));
    const fs::path sources = folder / "sources", media = folder / "Media", plain = folder / "cp";
    fs::create_directories(sources / "stills");
    fs::create_directories(media);
    fs::create_directories(plain / "stills");

    std::printf("making %d stills and %d minutes of DV-PAL...\n", stills, minutes);
    TimeCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " + std::to_string(stills) +
                " -q:v 3 -start_number 1 '" + (sources / "stills" / "s%d.jpg").string() + "'");
    TimeCommand("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                "-t " + std::to_string(minutes * 60) +
                " -pix_fmt yuv420p -c:v dvvideo -c:a pcm_s16le -ac 2 -f dv '" + (sources / "long.dv").string() + "'");
    std::uintmax_t stillBytes = 0;
    for (const auto& entry : fs::directory_iterator(sources / "stills"))
        stillBytes += entry.file_size();
    const std::uintmax_t dvBytes = fs::file_size(sources / "long.dv");
    // Both read their sources once before timing, so that neither pays for
    // the first read from disk.
    TimeCommand("cat '" + (sources / "long.dv").string() + "' '" + (sources / "stills").string() + "'/* > /dev/null");
    std::printf("load before: %s\n", Load().c_str());

    TimeCommand("sync");
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= stills; ++i) {
        KXStillCopy copy;
        KXCopyStillFile((sources / "stills" / ("s" + std::to_string(i) + ".jpg")).string(), media.string(), "", &copy);
    }
    const double ourStills = Seconds(start);
    const double ourStillsSynced = ourStills + TimeCommand("sync");
    const double cpStills = TimeCommand("cp '" + (sources / "stills").string() + "'/* '" + (plain / "stills").string() + "'");
    const double cpStillsSynced = cpStills + TimeCommand("sync");

    TimeCommand("sync");
    start = std::chrono::steady_clock::now();
    const long frames = CopyDV(sources / "long.dv", media / "long.dv");
    const double ourDV = Seconds(start);
    const double ourDVSynced = ourDV + TimeCommand("sync");
    const double cpDV = TimeCommand("cp '" + (sources / "long.dv").string() + "' '" + (plain / "long.dv").string() + "'");
    const double cpDVSynced = cpDV + TimeCommand("sync");
    const bool same = std::system(("cmp -s '" + (sources / "long.dv").string() + "' '" + (media / "long.dv").string() +
                                   "'").c_str()) == 0;

    std::printf("load after: %s\n", Load().c_str());
    std::printf("%-34s %10s %10s %8s %12s %10s %8s\n", "", "import s", "cp s", "ratio", "import+sync", "cp+sync",
                "ratio");
    const std::string stillsRow =
        std::to_string(stills) + " stills (" + std::to_string(stillBytes >> 20) + " MiB) + thumbnails";
    const std::string dvRow = std::to_string(minutes) + " min DV (" + std::to_string(dvBytes >> 20) + " MiB)";
    std::printf("%-34s %10.2f %10.2f %8.2f %12.2f %10.2f %8.2f\n", stillsRow.c_str(), ourStills, cpStills,
                ourStills / cpStills, ourStillsSynced, cpStillsSynced, ourStillsSynced / cpStillsSynced);
    std::printf("%-34s %10.2f %10.2f %8.2f %12.2f %10.2f %8.2f\n", dvRow.c_str(), ourDV, cpDV, ourDV / cpDV,
                ourDVSynced, cpDVSynced, ourDVSynced / cpDVSynced);
    std::printf("DV frames copied: %ld, byte for byte: %s\n", frames, same ? "yes" : "NO");
    fs::remove_all(folder);
    return same ? 0 : 1;
}
