// Video digitizers over the machine's capture devices (the kernel's video
// capture interface, memory-mapped streaming of YUYV or Motion JPEG
// pictures) and over movie files for the simulated cameras (decoded by
// libavformat and libavcodec, paced by their time stamps, looping at the
// end). Each digitizer's thread keeps the newest decoded picture under a
// lock; grab scales it with libswscale.
#include "platform/media/KSVideoDigitizer.h"

#include "platform/media/ffmpeg/LibavHandles.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Lists cameras by name and opens one as a digitizer that fills a caller's RGB buffer on request.
// KSListVideoDigitizers and KSVideoDigitizer::open both draw on MachineDevices for real hardware
// and on a shared table, guarded by gSimulatedLock, for simulated cameras. An opened digitizer
// prepares its decoder or buffers first and starts its thread last, so run() can read those
// members without a lock. The thread passes pictures to keep(), which replaces the previous one
// and raises a serial number; grab() compares that number with the caller's to tell whether there
// is anything new. When run() gives up it records a status through fail(), and the last picture
// stays available. Destruction must stop the thread before anything it uses is released.
struct Simulated {
    std::string inputName;
    std::string moviePath;
};

// Held by everything that touches the map below: setting a simulated device, listing and opening.
std::mutex gSimulatedLock;
std::map<std::string, Simulated>& SimulatedDevices()
{
    // Built on the first call, so it is ready even if another file's static initializer registers
    // a device. The reference is handed out without locking; the caller must already hold
    // gSimulatedLock.
    static std::map<std::string, Simulated> devices;
    return devices;
}

// Repeats a request that a signal interrupted. Any other failure comes back as -1 with errno
// untouched, which run() relies on to tell EAGAIN from a lost device.
int Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

std::string CardName(const v4l2_capability& capability)
{
    const char* card = reinterpret_cast<const char*>(capability.card);
    // The card field is a fixed array, so the length is capped at its size in case no terminator
    // is found within it.
    return std::string(card, strnlen(card, sizeof capability.card));
}

// The capture devices of the folder: "video" followed by digits, character
// devices only (a link is followed to what it names), able to capture.
struct MachineDevice {
    std::string path;
    // What callers get to see. The path stays in here and is used by open() to reach the device.
    KSVideoDigitizerDevice info;
};

std::vector<MachineDevice> MachineDevices(const std::string& folder)
{
    std::vector<std::string> paths;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The size test demands at least one character after the prefix: "video0" and
            // "video12" pass, while "video" and "video1a" do not.
            if (name.size() > 5 && name.rfind("video", 0) == 0 &&
                name.find_first_not_of("0123456789", 5) == std::string::npos)
                paths.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    // readdir gives no particular order, and open() tries devices of the same name in this one, so
    // sorting keeps the choice stable. The order is that of text: "video10" comes before "video2".
    std::sort(paths.begin(), paths.end());
    std::vector<MachineDevice> devices;
    for (const std::string& path : paths) {
        struct stat status{};
        if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
            continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability capability{};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            // With V4L2_CAP_DEVICE_CAPS set, capabilities covers the whole physical device and
            // device_caps only this node. Testing the wrong one would list a camera's metadata
            // node as if it could capture pictures.
            const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                                        : capability.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                MachineDevice device{path, {CardName(capability), true, {}}};
                // Inputs are numbered from 0 without gaps, so the first refusal ends the list. The
                // limit of 64 bounds the loop even if a driver never refuses.
                for (std::uint32_t index = 0; index < 64; ++index) {
                    v4l2_input input{};
                    input.index = index;
                    if (Ioctl(fd, VIDIOC_ENUMINPUT, &input) != 0)
                        break;
                    const char* name = reinterpret_cast<const char*>(input.name);
                    // The index doubles as the input number that open() later matches and hands to
                    // VIDIOC_S_INPUT. The last value is false when the driver reports the input as
                    // unpowered; such an input is still listed.
                    device.info.inputs.push_back({std::string(name, strnlen(name, sizeof input.name)),
                                                  static_cast<std::int16_t>(index),
                                                  (input.status & V4L2_IN_ST_NO_POWER) == 0});
                }
                // A driver that enumerates nothing still gets one input, number 0, named after the
                // card. openDevice matches this by accepting a failed input selection for input 0.
                if (device.info.inputs.empty())
                    device.info.inputs.push_back({device.info.name, 0, true});
                devices.push_back(std::move(device));
            }
        }
        ::close(fd);
    }
    return devices;
}

// What both kinds share: the newest picture and the scaler.
class Digitizer : public KSVideoDigitizer {
public:
    // By the time this runs the derived members are already destroyed, so a derived class must
    // call stopThread in its own destructor. The call here then finds nothing left to join.
    ~Digitizer() override { stopThread(); }

    bool grab(std::uint8_t* dst, std::int32_t rowBytes, std::int32_t width, std::int32_t height,
              std::uint64_t* serial) override
    {
        // Held through the scaling too, because the picture and the scaler are both in use until
        // then. A keep() arriving meanwhile waits.
        std::lock_guard hold(mLock);
        // The caller passes the serial it last received. A caller starting from 0 gets false until
        // the first keep() makes mSerial 1, and false again when it asks twice for the same
        // picture.
        if (!serial || *serial == mSerial || !mPicture || width <= 0 || height <= 0 || !dst)
            return false;
        *serial = mSerial;
        int format = mPicture->format;
        const bool fullRange = ksav::PlainPixelFormat(&format);
        // sws_getCachedContext takes over the old context: it returns it when size and format are
        // unchanged, and otherwise frees it and makes a new one. Ownership is therefore released
        // before the call, or the old context would be freed twice.
        mScaler.reset(sws_getCachedContext(mScaler.release(), mPicture->width, mPicture->height,
                                           static_cast<AVPixelFormat>(format), width, height, AV_PIX_FMT_RGB32,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!mScaler)
            return false;
        // A scaler assumes limited-range YUV unless told otherwise. Both sides are marked full
        // range here, and the other settings are written back as they were read.
        if (fullRange) {
            int* inverse = nullptr;
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(mScaler.get(), &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                         &saturation) >= 0)
                sws_setColorspaceDetails(mScaler.get(), inverse, 1, table, 1, brightness, contrast, saturation);
        }
        // RGB32 is a packed format, so only the first plane and stride are used.
        std::uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        int strides[4] = {rowBytes, 0, 0, 0};
        return sws_scale(mScaler.get(), mPicture->data, mPicture->linesize, 0, mPicture->height, planes, strides) > 0;
    }

    void sourceSize(std::int32_t* width, std::int32_t* height) override
    {
        std::lock_guard hold(mLock);
        *width = mPicture ? mPicture->width : 0;
        *height = mPicture ? mPicture->height : 0;
    }

    OSErr failure() override
    {
        std::lock_guard hold(mLock);
        return mFailure;
    }

protected:
    // Called from the digitizer's thread. The clone shares the reference-counted pixels instead of
    // copying them, so the caller may unref its frame afterwards but must not write into that same
    // buffer again. Cloning happens before the lock to keep the locked part short; if it fails,
    // the previous picture and serial stay.
    void keep(const AVFrame* picture)
    {
        ksav::Frame copy(av_frame_clone(picture));
        if (!copy)
            return;
        std::lock_guard hold(mLock);
        mPicture = std::move(copy);
        ++mSerial;
    }
    // The status is never reset, and run() returns right after setting it, so failure() keeps
    // reporting it for the rest of the object's life.
    void fail(OSErr status)
    {
        std::lock_guard hold(mLock);
        mFailure = status;
    }
    // Must be the last step of opening: run() starts at once and reads the derived class's members
    // without a lock.
    void startThread()
    {
        mThread = std::thread([this] { run(); });
    }
    // run() has to check mStop often, since join waits for it to return. The joinable test allows
    // a second call, and a call after an opening that failed before the thread started.
    void stopThread()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
    }
    virtual void run() = 0;
    std::atomic<bool> mStop{false};

private:
    // Guards the picture, scaler, serial and failure status, which the caller's thread and the
    // digitizer's thread share.
    std::mutex mLock;
    ksav::Frame mPicture;
    std::unique_ptr<SwsContext, ksav::SwsFree> mScaler;
    // Counts the pictures kept; 0 means none has arrived yet.
    std::uint64_t mSerial = 0;
    OSErr mFailure = noErr;
    std::thread mThread;
};

// A movie file filmed in a loop at the pace of its time stamps.
class MovieDigitizer final : public Digitizer {
public:
    // The thread must end before mInput and mDecoder, which it uses, are destroyed.
    ~MovieDigitizer() override { stopThread(); }

    OSErr openMovie(const std::string& path)
    {
        ksav::QuietLogs();
        AVFormatContext* input = nullptr;
        if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
            return kKSDigitizerOpenErr;
        // Owned only from here on: avformat_open_input frees the context itself when it fails.
        mInput.reset(input);
        if (avformat_find_stream_info(input, nullptr) < 0)
            return kKSDigitizerOpenErr;
        mStream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (mStream < 0)
            return kKSDigitizerOpenErr;
        const AVStream* stream = input->streams[mStream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return kKSDigitizerOpenErr;
        mDecoder.reset(avcodec_alloc_context3(codec));
        if (!mDecoder || avcodec_parameters_to_context(mDecoder.get(), stream->codecpar) < 0 ||
            avcodec_open2(mDecoder.get(), codec, nullptr) < 0)
            return kKSDigitizerOpenErr;
        // Needed by drain() to turn time stamps into seconds, so it is set before the thread
        // starts.
        mTimeBase = stream->time_base;
        startThread();
        return noErr;
    }

private:
    void run() override
    {
        ksav::Packet packet(av_packet_alloc());
        ksav::Frame frame(av_frame_alloc());
        if (!packet || !frame) {
            fail(memFullErr);
            return;
        }
        using Clock = std::chrono::steady_clock;
        // Stays fixed for the whole run. Later passes are shifted by loopOffset instead, so delays
        // in decoding do not add up from loop to loop.
        Clock::time_point loopStart = Clock::now();
        double lastSeconds = 0;
        double loopOffset = 0;
        int emptyLoops = 0;
        while (!mStop) {
            const int read = av_read_frame(mInput.get(), packet.get());
            // Any negative result takes this path, a read error as well as the end of the file.
            // The null packet sent next makes the decoder give up the pictures it still holds.
            if (read < 0) {
                // The end: the film starts again, after the last picture's time.
                avcodec_send_packet(mDecoder.get(), nullptr);
                bool any = drain(frame.get(), loopStart, loopOffset, &lastSeconds);
                // After the null packet the decoder accepts no more input until it is flushed, so
                // this must come before the next pass sends packets.
                avcodec_flush_buffers(mDecoder.get());
                if (av_seek_frame(mInput.get(), mStream, 0, AVSEEK_FLAG_BACKWARD) < 0) {
                    fail(kKSDigitizerOpenErr);
                    return;
                }
                // Leaves a thirtieth of a second between the last picture and the next pass. If
                // the last picture was at 9.96 s, the offset becomes about 9.993, and a picture
                // stamped 1 s is next due at 10.993 s after loopStart.
                loopOffset = lastSeconds + 1.0 / 30;
                // A film that never yields a picture leaves lastSeconds at 0 and any false, so the
                // count rises on each pass and the fourth one ends the thread instead of looping
                // without pause.
                emptyLoops = any || lastSeconds > 0 ? 0 : emptyLoops + 1;
                if (emptyLoops > 3) {
                    fail(kKSDigitizerOpenErr);
                    return;
                }
                continue;
            }
            if (packet->stream_index == mStream && avcodec_send_packet(mDecoder.get(), packet.get()) >= 0)
                drain(frame.get(), loopStart, loopOffset, &lastSeconds);
            av_packet_unref(packet.get());
        }
    }

    // Hands on the decoded pictures, each when its time has come.
    bool drain(AVFrame* frame, std::chrono::steady_clock::time_point start, double offset, double* lastSeconds)
    {
        bool any = false;
        while (!mStop && avcodec_receive_frame(mDecoder.get(), frame) >= 0) {
            // A picture without a time stamp counts as time 0 of its pass. With a time base of
            // 1/600, a stamp of 300 is 0.5 s, added to the pass's offset.
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
            const double seconds = offset + static_cast<double>(pts) * av_q2d(mTimeBase);
            *lastSeconds = seconds;
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(seconds));
            // Sleeps in slices of at most 20 ms so that stopThread does not have to wait out a
            // long gap between pictures. A picture already due goes out at once.
            while (!mStop && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            keep(frame);
            av_frame_unref(frame);
            any = true;
        }
        return any;
    }

    std::unique_ptr<AVFormatContext, ksav::InputFree> mInput;
    ksav::CodecContext mDecoder;
    int mStream = -1;
    AVRational mTimeBase{1, 1};
};

// A capture device of the machine, streaming through mapped buffers.
class DeviceDigitizer final : public Digitizer {
public:
    ~DeviceDigitizer() override
    {
        // The order matters: the thread reads the mapped buffers and the descriptor, so it ends
        // first, then streaming stops, the buffers are unmapped and the descriptor closes. This
        // also cleans up after an openDevice that failed halfway, since mFd and mBuffers record
        // how far it got.
        stopThread();
        if (mFd >= 0) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(mFd, VIDIOC_STREAMOFF, &type);
        }
        for (auto& [start, length] : mBuffers)
            munmap(start, length);
        if (mFd >= 0)
            ::close(mFd);
    }

    OSErr openDevice(const std::string& path, std::int16_t input)
    {
        // Non-blocking, so that taking a buffer in run() returns EAGAIN instead of holding up the
        // thread.
        mFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (mFd < 0)
            return kKSNoSuchDigitizerErr;
        int index = input;
        // A refusal is tolerated for input 0, as some drivers have no input selection at all. For
        // any other number it means the wanted input cannot be had.
        if (Ioctl(mFd, VIDIOC_S_INPUT, &index) != 0 && input != 0)
            return kKSNoSuchDigitizerErr;
        // YUYV first, Motion JPEG when the camera offers only that.
        for (std::uint32_t pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // Only a wish: the driver may adjust size and even pixel format and still report
            // success. Hence the pixel format is checked on return, and the driver's own values
            // are what goes into mFormat.
            format.fmt.pix.width = 640;
            format.fmt.pix.height = 480;
            format.fmt.pix.pixelformat = pixelFormat;
            format.fmt.pix.field = V4L2_FIELD_ANY;
            if (Ioctl(mFd, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == pixelFormat) {
                mFormat = format.fmt.pix;
                break;
            }
        }
        // The size is still zero if neither format was accepted. The upper limit keeps the later
        // byte counts small: 8192 x 8192 x 2 is 134217728, well within 32 bits.
        if (mFormat.width == 0 || mFormat.height == 0 || mFormat.width > 8192 || mFormat.height > 8192)
            return kKSDigitizerOpenErr;
        if (mFormat.pixelformat == V4L2_PIX_FMT_MJPEG) {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
            mDecoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!mDecoder || avcodec_open2(mDecoder.get(), codec, nullptr) < 0)
                return kKSDigitizerOpenErr;
        }
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The driver writes back how many buffers it really granted, which may differ from 4, and
        // the loop below uses that count. With at least two, one can be filled while another is
        // being read.
        if (Ioctl(mFd, VIDIOC_REQBUFS, &request) != 0 || request.count < 2)
            return kKSDigitizerOpenErr;
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(mFd, VIDIOC_QUERYBUF, &buffer) != 0)
                return kKSDigitizerOpenErr;
            void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buffer.m.offset);
            if (start == MAP_FAILED)
                return kKSDigitizerOpenErr;
            // Recorded before queueing, so the destructor unmaps it if the next step fails.
            // Buffers are added in index order, which lets run() use the driver's index directly
            // on mBuffers.
            mBuffers.emplace_back(start, buffer.length);
            if (Ioctl(mFd, VIDIOC_QBUF, &buffer) != 0)
                return kKSDigitizerOpenErr;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(mFd, VIDIOC_STREAMON, &type) != 0)
            return kKSDigitizerOpenErr;
        startThread();
        return noErr;
    }

private:
    void run() override
    {
        ksav::Frame frame(av_frame_alloc());
        ksav::Packet packet(av_packet_alloc());
        std::vector<std::uint8_t> input;
        while (!mStop) {
            // Set and timeout are rebuilt each time because select changes both. The 200000
            // microseconds bound how long a silent camera can delay the check of mStop.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(mFd, &readable);
            timeval wait{0, 200000};
            const int ready = select(mFd + 1, &readable, nullptr, nullptr, &wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0) {
                fail(kKSDigitizerOpenErr);
                return;
            }
            if (ready == 0)
                continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(mFd, VIDIOC_DQBUF, &buffer) != 0) {
                if (errno == EAGAIN)
                    continue;
                // Unplugged: the device answers ENODEV from now on.
                fail(kKSDigitizerOpenErr);
                return;
            }
            // Index and length come from the driver, so both are checked against the mapping
            // before it is read. A buffer that fails the check is skipped but still queued again.
            if (buffer.index < mBuffers.size() && buffer.bytesused <= mBuffers[buffer.index].second)
                deliver(static_cast<const std::uint8_t*>(mBuffers[buffer.index].first), buffer.bytesused, frame.get(),
                        packet.get(), &input);
            // Only after deliver returns, because the driver may overwrite the buffer once it is
            // queued. Without this step the driver would run out of buffers and the pictures would
            // stop.
            Ioctl(mFd, VIDIOC_QBUF, &buffer);
        }
    }

    // Turns one captured buffer into kept pictures: Motion JPEG goes through the decoder, YUYV is
    // copied row by row. Data that is refused or too short is dropped, and the previous picture
    // stays the newest.
    void deliver(const std::uint8_t* data, std::size_t size, AVFrame* frame, AVPacket* packet,
                 std::vector<std::uint8_t>* input)
    {
        if (mDecoder) {
            if (ksav::SendSample(mDecoder.get(), packet, input, data, size) < 0)
                return;
            while (avcodec_receive_frame(mDecoder.get(), frame) >= 0) {
                keep(frame);
                av_frame_unref(frame);
            }
            return;
        }
        const std::size_t needed = static_cast<std::size_t>(mFormat.width) * mFormat.height * 2;
        // Rows may be padded, and a bytesperline of 0 is taken as no padding. For 640 x 480 with a
        // stride of 1344 the data must hold 1344 * 479 + 1280 = 645056 bytes, as the last row
        // needs no padding after it.
        const std::uint32_t stride = mFormat.bytesperline ? mFormat.bytesperline : mFormat.width * 2;
        if (size < needed || stride < mFormat.width * 2 ||
            size < static_cast<std::size_t>(stride) * (mFormat.height - 1) + mFormat.width * 2)
            return;
        frame->width = static_cast<int>(mFormat.width);
        frame->height = static_cast<int>(mFormat.height);
        frame->format = AV_PIX_FMT_YUYV422;
        // A fresh buffer for every picture: the one kept before may still share its pixels with
        // mPicture, and writing into it would change a picture that grab is reading.
        if (av_frame_get_buffer(frame, 0) < 0)
            return;
        // Source and destination strides can differ, as libavutil aligns its rows, so a single
        // copy of the whole picture would shear it.
        for (std::uint32_t y = 0; y < mFormat.height; ++y)
            std::memcpy(frame->data[0] + static_cast<std::size_t>(y) * frame->linesize[0],
                        data + static_cast<std::size_t>(y) * stride, mFormat.width * 2);
        keep(frame);
        av_frame_unref(frame);
    }

    int mFd = -1;
    // What the driver settled on, not what was asked for; a width of 0 means no format was
    // accepted.
    v4l2_pix_format mFormat{};
    std::vector<std::pair<void*, std::size_t>> mBuffers;
    ksav::CodecContext mDecoder;
};

// A simulated camera is there while its film is a readable regular file (a
// link is followed; a pipe or a device, which could keep the reader
// waiting, is no film).
bool FilmIsThere(const std::string& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), R_OK) == 0;
}

} // namespace

// An empty movie path removes the device; otherwise the entry is added or replaced. A digitizer
// already open is not affected, as it no longer looks at the table.
void KSSetSimulatedVideoDevice(const std::string& deviceName, const std::string& inputName,
                               const std::string& moviePath)
{
    std::lock_guard hold(gSimulatedLock);
    if (moviePath.empty())
        SimulatedDevices().erase(deviceName);
    else
        SimulatedDevices()[deviceName] = Simulated{inputName, moviePath};
}

std::vector<KSVideoDigitizerDevice> KSListVideoDigitizers(const std::string& devFolder)
{
    // Machine devices come first in path order, then simulated ones by name. A simulated camera
    // whose film is missing is left out but stays registered, so it shows up again once the file
    // is back.
    std::vector<KSVideoDigitizerDevice> devices;
    for (MachineDevice& device : MachineDevices(devFolder))
        devices.push_back(std::move(device.info));
    std::lock_guard hold(gSimulatedLock);
    for (const auto& [name, simulated] : SimulatedDevices()) {
        if (FilmIsThere(simulated.moviePath))
            devices.push_back({name, true, {{simulated.inputName, 0, true}}});
    }
    return devices;
}

std::unique_ptr<KSVideoDigitizer> KSVideoDigitizer::open(const std::string& deviceName, std::int16_t input,
                                                         OSErr* status, const std::string& devFolder)
{
    OSErr ignored = noErr;
    OSErr& result = status ? *status : ignored;
    // Set in advance, so every early return that finds no usable device already carries the right
    // status.
    result = kKSNoSuchDigitizerErr;
    std::string movie;
    {
        // The path is copied out and the lock dropped before the film is opened, so slow file
        // access does not block others using the table.
        std::lock_guard hold(gSimulatedLock);
        auto found = SimulatedDevices().find(deviceName);
        if (found != SimulatedDevices().end())
            movie = found->second.moviePath;
    }
    // A simulated name takes precedence over a machine device of the same name. If its film is
    // gone or the input is not 0, opening fails without trying the hardware.
    if (!movie.empty()) {
        if (input != 0 || !FilmIsThere(movie))
            return nullptr;
        auto digitizer = std::make_unique<MovieDigitizer>();
        result = digitizer->openMovie(movie);
        return result == noErr ? std::move(digitizer) : nullptr;
    }
    // Two cameras of the same model share a name, so a failed opening moves on to the next match.
    // If none opens, the status is that of the last attempt.
    for (const MachineDevice& device : MachineDevices(devFolder)) {
        if (device.info.name != deviceName)
            continue;
        const bool hasInput = std::any_of(device.info.inputs.begin(), device.info.inputs.end(),
                                          [input](const KSVideoDigitizerInput& i) { return i.number == input; });
        if (!hasInput)
            continue;
        auto digitizer = std::make_unique<DeviceDigitizer>();
        result = digitizer->openDevice(device.path, input);
        if (result == noErr)
            return digitizer;
    }
    return nullptr;
}
