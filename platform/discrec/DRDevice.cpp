/*
 * Lists burners, describes the medium in one of them and burns a folder, using libburn for drives
 * and libisofs for the disc image. Each public call first makes sure both libraries have started,
 * then holds one process-wide lock for as long as it uses a drive. Drives are found by scanning or
 * opened by address, and a "stdio:" address takes its own branch wherever a file differs from
 * hardware. For a burn, libisofs turns the folder into a source of image data, which libburn pulls
 * from its own thread while the calling thread polls, reports progress and can cancel.
 */
#include "platform/discrec/DRDevice.h"

#include <libburn/libburn.h>
#include <libisofs/libisofs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// The libraries start once for the process; their messages stay quiet
// unless they are failures.
bool startLibraries()
{
    // The outcome is kept for the life of the process: after a failed start every later call
    // answers false without trying again.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = burn::burn_initialize() == 1 && iso_init() >= 0;
        if (started) {
            char failure[] = "FAILURE";
            char never[] = "NEVER";
            // The first severity rules the library's message queue and the second what it prints.
            // Nothing here reads the queue, so NEVER keeps messages out of it.
            burn::burn_msgs_set_severities(never, failure, const_cast<char*>("torvel: "));
            iso_set_msgs_severities(never, failure, const_cast<char*>("torvel: "));
        }
    });
    return started;
}

// One caller at a time drives the library's drive list.
std::mutex& libraryLock()
{
    // Not recursive, and held through a whole burn, progress callbacks included. A callback must
    // therefore not call DRDevices, DRDeviceAtAddress or DRBurnFolder on its thread.
    static std::mutex lock;
    return lock;
}

bool isPseudoDrive(const std::string& address)
{
    // Searching backwards from position 0 can only match at the start, so "stdio:/tmp/a.iso"
    // matches and "/tmp/stdio:" does not.
    return address.rfind("stdio:", 0) == 0;
}

DRDeviceInfo deviceInfo(const burn::burn_drive_info& info, const std::string& address)
{
    DRDeviceInfo device;
    device.address = address;
    device.name = std::string(info.vendor) + " " + std::string(info.product);
    if (isPseudoDrive(address)) {
        // A file takes whatever a rewritable DVD would.
        device.canWriteDVD = true;
        device.supportLevel = DRSupportLevel::VendorSupported;
    } else {
        device.canWriteDVD = info.write_dvdr || info.write_dvdram;
        device.canWriteCD = info.write_cdr || info.write_cdrw;
        // Being able to write either kind of disc is enough; a drive that only reads ends up
        // Unsupported.
        device.supportLevel = device.canWriteDVD || device.canWriteCD ? DRSupportLevel::VendorSupported
                                                                       : DRSupportLevel::Unsupported;
    }
    return device;
}

// The status is asked before the profile, so that a drive without a usable medium gives None
// whatever its profile would say. None also makes mediaInfo stop early and leave both block counts
// at 0.
DRMediaType mediaType(burn::burn_drive* drive, bool pseudo)
{
    const burn::burn_disc_status status = burn::burn_disc_get_status(drive);
    if (status == burn::BURN_DISC_EMPTY || status == burn::BURN_DISC_UNREADY || status == burn::BURN_DISC_UNSUITABLE)
        return DRMediaType::None;
    if (pseudo)
        return DRMediaType::DVDPlusRW;
    int profile = 0;
    char name[80] = {};
    if (burn::burn_disc_get_profile(drive, &profile, name) != 1)
        return DRMediaType::Other;
    // Several profiles can share one type: 0x13 and 0x14 both give DVDRW. A profile not listed
    // gives Other, as does a failed query above.
    switch (profile) {
    case 0x08: return DRMediaType::CDROM;
    case 0x09: return DRMediaType::CDR;
    case 0x0a: return DRMediaType::CDRW;
    case 0x10: return DRMediaType::DVDROM;
    case 0x11: case 0x15: return DRMediaType::DVDR;
    case 0x13: case 0x14: return DRMediaType::DVDRW;
    case 0x12: return DRMediaType::DVDRAM;
    case 0x1a: return DRMediaType::DVDPlusRW;
    case 0x1b: case 0x2b: return DRMediaType::DVDPlusR;
    default: return DRMediaType::Other;
    }
}

DRMediaInfo mediaInfo(burn::burn_drive* drive, const std::string& address)
{
    const bool pseudo = isPseudoDrive(address);
    DRMediaInfo media;
    media.type = mediaType(drive, pseudo);
    if (media.type == DRMediaType::None)
        return media;
    const burn::burn_disc_status status = burn::burn_disc_get_status(drive);
    // Bytes become whole 2048-byte blocks, rounded down: 5000 free bytes are 2 blocks. A negative
    // answer is raised to 0 first, since the cast to unsigned would make it a huge number.
    media.blocksFree = static_cast<uint64_t>(std::max<off_t>(0, burn::burn_disc_available_space(drive, nullptr))) / 2048;
    if (pseudo) {
        // The library takes a file as an overwritable medium that is always
        // blank; what the file holds is what is used.
        std::error_code error;
        const std::string path = address.substr(std::string_view("stdio:").size());
        const uintmax_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
        // Used space rounds up, so a partly filled block counts: 5000 bytes give (5000 + 2047) /
        // 2048 = 3 blocks. A path without a regular file leaves the count at 0.
        if (!error)
            media.blocksUsed = (static_cast<uint64_t>(size) + 2047) / 2048;
    } else if (status != burn::BURN_DISC_BLANK) {
        // A written medium: what it holds, as far as the library tells.
        int start = 0;
        int next = 0;
        // The next writable address serves as the count of used blocks: 1200 means that blocks 0
        // to 1199 are taken. UINT64_MAX stands for a written medium of unknown extent, so don't
        // add to it or show it as a size.
        media.blocksUsed = burn::burn_disc_track_lba_nwa(drive, nullptr, 0, &start, &next) == 1 && next > 0
                               ? static_cast<uint64_t>(next)
                               : UINT64_MAX;
    }
    return media;
}

// Owns the drive list and the grabbed drive. The release comes first because the drive is reached
// through the list that is freed after it.
struct Grabbed {
    burn::burn_drive_info* infos = nullptr;
    ~Grabbed()
    {
        if (infos) {
            burn::burn_drive_release(infos[0].drive, 0);
            burn::burn_drive_info_free(infos);
        }
    }
};

bool grab(const std::string& address, Grabbed& grabbed)
{
    // The library takes a writable char pointer, hence the copy. The last argument asks the drive
    // to load its medium.
    std::string copy = address;
    return burn::burn_drive_scan_and_grab(&grabbed.infos, copy.data(), 1) == 1 && grabbed.infos;
}

} // namespace

std::vector<DRDeviceInfo> DRDevices()
{
    std::vector<DRDeviceInfo> devices;
    if (!startLibraries())
        return devices;
    std::lock_guard<std::mutex> guard(libraryLock());
    burn::burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // The scan goes on in the library's thread: asked again until it is
    // done, for half a minute at most.
    int scanned = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A result of 0 means the scan is still running, so the loop sleeps and asks again. Only 1
    // makes the list and the count usable below; any other outcome goes straight on to the files.
    while ((scanned = burn::burn_drive_scan(&infos, &count)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (scanned == 1) {
        for (unsigned int i = 0; i < count; ++i) {
            char address[BURN_DRIVE_ADR_LEN] = {};
            if (burn::burn_drive_get_adr(&infos[i], address) > 0)
                devices.push_back(deviceInfo(infos[i], address));
        }
        burn::burn_drive_info_free(infos);
    }
    // Files that stand in for burners: the paths listed in
    // TORVEL_DISC_BURNER_FILES (separated by colons), for tests and for
    // writing a disc image.
    if (const char* files = std::getenv("TORVEL_DISC_BURNER_FILES")) {
        std::string list = files;
        // An empty piece is skipped: "a::b" gives "a" for 0 to 1, nothing at 2, then "b" for 3 to
        // 4, and start becomes 5, past the size of 4. Capping end at the size keeps npos out of
        // the arithmetic.
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                DRDeviceInfo pseudo;
                pseudo.address = "stdio:" + list.substr(start, end - start);
                pseudo.name = list.substr(start, end - start);
                pseudo.canWriteDVD = true;
                pseudo.supportLevel = DRSupportLevel::VendorSupported;
                devices.push_back(pseudo);
            }
            start = end + 1;
        }
    }
    return devices;
}

std::optional<DRDeviceInfo> DRDeviceAtAddress(const std::string& address, DRMediaInfo* media)
{
    if (!startLibraries())
        return std::nullopt;
    std::lock_guard<std::mutex> guard(libraryLock());
    // Declared after the guard, so it is destroyed first and the drive is released while the lock
    // is still held. The same order matters in DRBurnFolder.
    Grabbed grabbed;
    if (!grab(address, grabbed))
        return std::nullopt;
    if (media)
        *media = mediaInfo(grabbed.infos[0].drive, address);
    return deviceInfo(grabbed.infos[0], address);
}

// The image source is prepared before the drive is opened, so a folder that cannot be read fails
// without touching the burner. From then on the source belongs to this function, and each way out
// has to free it.
std::string DRBurnFolder(const std::string& address, const std::string& volumeName, const std::string& folder,
                         const std::function<bool(const DRBurnProgress&)>& progress)
{
    if (!startLibraries())
        return "the burning library could not start";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return "no folder to burn";
    std::lock_guard<std::mutex> guard(libraryLock());

    // The disc's layout: one folder of the package's name at its root.
    IsoImage* image = nullptr;
    if (iso_image_new(volumeName.c_str(), &image) < 0)
        return "no disc image";
    iso_image_set_volume_id(image, volumeName.c_str());
    iso_tree_set_follow_symlinks(image, 0);
    IsoDir* top = nullptr;
    // The last part of the path names the folder on the disc, so the path must come without a
    // trailing slash, which would make this empty.
    const std::string name = std::filesystem::path(folder).filename().string();
    const bool laidOut = iso_tree_add_new_dir(iso_image_get_root(image), name.c_str(), &top) >= 0 &&
                         iso_tree_add_dir_rec(image, top, folder.c_str()) >= 0;
    IsoWriteOpts* options = nullptr;
    ::burn_source* isoSource = nullptr;
    // The chain stops at the first step that fails. Pointers not yet filled in stay null, which is
    // what the cleanup below tests.
    const bool made = laidOut && iso_write_opts_new(&options, 0) >= 0 && iso_write_opts_set_rockridge(options, 1) >= 0 &&
                      iso_write_opts_set_joliet(options, 1) >= 0 &&
                      iso_write_opts_set_joliet_longer_paths(options, 1) >= 0 &&
                      iso_image_create_burn_source(image, options, &isoSource) >= 0;
    // Both libraries name the same C structure.
    burn::burn_source* source = reinterpret_cast<burn::burn_source*>(isoSource);
    if (options)
        iso_write_opts_free(options);
    // Drops only this function's reference; the source made from the image is still read during
    // the burn.
    iso_image_unref(image);
    if (!made) {
        if (source)
            burn::burn_source_free(source);
        return laidOut ? "the disc image could not be made" : "the folder could not be read";
    }

    Grabbed grabbed;
    if (!grab(address, grabbed)) {
        burn::burn_source_free(source);
        return "the burner could not be opened";
    }
    burn::burn_drive* drive = grabbed.infos[0].drive;
    burn::burn_disc* disc = burn::burn_disc_create();
    burn::burn_session* session = burn::burn_session_create();
    burn::burn_track* track = burn::burn_track_create();
    burn::burn_disc_add_session(disc, session, BURN_POS_END);
    // The 1 asks for the last sector to be filled up with zeros when the source ends inside it.
    burn::burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
    burn::burn_track_set_source(track, source);
    burn::burn_session_add_track(session, track, BURN_POS_END);
    burn::burn_write_opts* writing = burn::burn_write_opts_new(drive);
    burn::burn_write_opts_set_perform_opc(writing, 0);
    burn::burn_write_opts_set_multi(writing, 0);
    burn::burn_write_opts_set_underrun_proof(writing, 1);
    char reasons[BURN_REASONS_LEN] = {};
    std::string failure;
    // Picks a write type that suits the medium and the disc layout. When there is none, nothing is
    // written, but control still reaches the shared cleanup at the end.
    if (burn::burn_write_opts_auto_write_type(writing, disc, reasons, 0) == burn::BURN_WRITE_NONE) {
        failure = std::string("the medium cannot take the disc: ") + reasons;
    } else {
        burn::burn_disc_write(writing, disc);
        // The burn runs in the library's thread: followed until the drive
        // is idle again. A drive that stops answering ends in a cancel.
        burn::burn_progress state{};
        bool cancelled = false;
        auto lastChange = std::chrono::steady_clock::now();
        int lastSector = -1;
        for (;;) {
            const burn::burn_drive_status status = burn::burn_drive_get_status(drive, &state);
            if (status == burn::BURN_DRIVE_IDLE)
                break;
            DRBurnProgress report;
            report.writing = status == burn::BURN_DRIVE_WRITING;
            // The sector total can still be 0 early on, and the fraction then stays 0. Otherwise
            // sector 150 of 600 reports 0.25.
            if (state.sectors > 0)
                report.fraction = std::min(1.0, static_cast<double>(state.sector) / state.sectors);
            // Any change of sector restarts the stall clock; lastSector begins at -1 so that
            // sector 0 counts as a change too.
            if (state.sector != lastSector) {
                lastSector = state.sector;
                lastChange = std::chrono::steady_clock::now();
            }
            const bool stalled = std::chrono::steady_clock::now() - lastChange > std::chrono::minutes(5);
            // Once cancelled, neither the callback nor the cancel is called again, but polling
            // goes on until the drive is idle, because the objects freed below are in use until
            // then.
            if (!cancelled && (stalled || (progress && !progress(report)))) {
                burn::burn_drive_cancel(drive);
                cancelled = true;
                failure = stalled ? "the burner stopped answering" : "cancelled";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Asked only when no failure is recorded, so "cancelled" is not replaced by the failed
        // write that a cancel leads to.
        if (failure.empty() && !burn::burn_drive_wrote_well(drive))
            failure = "the burner reported a failed write";
    }
    // These go before the drive does: Grabbed releases it when the function returns, and the write
    // options were made for that drive.
    burn::burn_write_opts_free(writing);
    burn::burn_track_free(track);
    burn::burn_session_free(session);
    burn::burn_disc_free(disc);
    burn::burn_source_free(source);
    return failure;
}
