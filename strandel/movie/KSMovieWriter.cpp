/*
 * Interleaves sound and compressed pictures in one media file, so that each chunk of pictures lies
 * near the sound that goes with it. Callers' samples are copied into two queues; a single writer
 * thread drains them, choosing the stream whose next position equals the current one. Writing a
 * sample moves these positions on and records where its bytes landed, and open must succeed before
 * samples are accepted. The queue lock guards the queues and the end flag, the file lock the
 * positions, references and descriptions; where both are held, the queue lock is taken first.
 */
#include "strandel/movie/KSMovieWriter.h"

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "strandel/common/TSLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Sixteen bytes hold either form of the header: two 8-byte atom headers, or one atom header with a
// 64-bit size. Sample data therefore starts at the same offset however large the file grows.
constexpr int64_t kMediaDataStart = 16;

// Buffered output through the C library, 1 MiB at a time.
class StdioOutputFile final : public KSMovieWriter::OutputFile {
public:
    // Takes ownership of the open stream. The buffer must be set before any other operation on the
    // stream, hence here in the constructor.
    explicit StdioOutputFile(std::FILE* file) : mFile(file) { std::setvbuf(mFile, nullptr, _IOFBF, 1 << 20); }
    ~StdioOutputFile() override
    {
        if (mFile)
            std::fclose(mFile);
    }
    bool seek(int64_t position) override { return check(fseeko(mFile, position, SEEK_SET) == 0); }
    bool write(const void* bytes, size_t count) override
    {
        // An empty write succeeds without touching the stream, so an empty sample is no failure.
        return check(count == 0 || std::fwrite(bytes, 1, count, mFile) == count);
    }
    // Gives -1 when the position can't be told. This failure leaves no error code behind, as it
    // doesn't pass through check.
    int64_t position() override { return static_cast<int64_t>(ftello(mFile)); }
    bool close() override
    {
        // Flushing first brings out a failure of bytes still in the buffer, such as a full disk.
        // The stream is closed even then, and both steps must succeed for a true answer.
        const bool flushed = check(std::fflush(mFile) == 0);
        const bool closed = check(std::fclose(mFile) == 0);
        // Keeps the destructor from closing the stream a second time.
        mFile = nullptr;
        return flushed && closed;
    }
    int error() const override { return mError; }

private:
    // Saves errno at once, before another library call can change it. A later success doesn't
    // clear the saved code; a later failure replaces it.
    bool check(bool ok)
    {
        if (!ok)
            mError = errno;
        return ok;
    }
    std::FILE* mFile;
    int mError = 0;
};

// Movie files hold their numbers most significant byte first, whatever the machine's own order:
// 0x1234 becomes 12 34.
void writerBE16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void writerBE32(uint8_t* p, uint32_t v)
{
    writerBE16(p, static_cast<uint16_t>(v >> 16));
    writerBE16(p + 2, static_cast<uint16_t>(v));
}

// Next multiple of the alignment, which needn't be a power of two: 1000 with 512 gives 1511 / 512
// = 2, so 1024. An alignment of 0 or 1 leaves the value alone, which also avoids dividing by zero.
int64_t writerRoundUp(int64_t value, int64_t alignment)
{
    return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

} // namespace

void KSMediaDataHeaderBE(int64_t endOfData, uint8_t header[16])
{
    // The size counts from the second atom at offset 8, so data ending at 1000 gives 992. With no
    // data the end is taken as 16, leaving 8: an atom that is just its own header.
    const uint64_t mdatSize = static_cast<uint64_t>(std::max<int64_t>(endOfData, kMediaDataStart) - 8);
    if (mdatSize <= 0xFFFFFFFFu) {
        // An 8-byte filler atom comes first, so that the short form takes up the same 16 bytes as
        // the long one.
        writerBE32(header, 8);
        std::memcpy(header + 4, "wide", 4);
        writerBE32(header + 8, static_cast<uint32_t>(mdatSize));
        std::memcpy(header + 12, "mdat", 4);
    } else {
        // In the long form the atom starts at offset 0, so its size is the whole end offset. The 1
        // in the 32-bit size field says that the real size follows the type as 64 bits.
        const auto size = static_cast<uint64_t>(endOfData);
        writerBE32(header, 1);
        std::memcpy(header + 4, "mdat", 4);
        writerBE32(header + 8, static_cast<uint32_t>(size >> 32));
        writerBE32(header + 12, static_cast<uint32_t>(size));
    }
}

KSMovieWriter::KSMovieWriter()
{
    if (OSErr status = EnterMovies()) {
        std::fprintf(stderr, "%s:%d: EnterMovies() error (%d)\n", __FILE_NAME__, __LINE__, status);
        throw static_cast<int>(status);
    }
}

KSMovieWriter::~KSMovieWriter()
{
    // No exception may leave a destructor, so a failed close is only logged, whether it throws an
    // exception object or a plain status number.
    try {
        const int status = close();
        if (status != 0)
            TSLogImpl("KSMovieWriter: %s was not written whole (%d)\n", m_path.c_str(), status);
    } catch (const std::exception& e) {
        TSLogImpl("KSMovieWriter: closing %s failed: %s\n", m_path.c_str(), e.what());
    } catch (int status) {
        TSLogImpl("KSMovieWriter: building the movie of %s failed (%d)\n", m_path.c_str(), status);
    }
    {
        // Set under the queue lock, so that the writer thread can't test the flag, miss the change
        // and then sleep through the notification. Without this the join below could wait for ever
        // if close threw early.
        std::lock_guard lock(m_queueMutex);
        noMoreMediaSamplesToCome = true;
    }
    m_dataAvailable.notify_all();
    m_thread.join();
}

std::unique_ptr<KSMovieWriter::OutputFile> KSMovieWriter::openOutputFile(const char* path)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return nullptr;
    return std::make_unique<StdioOutputFile>(file);
}

// Holds the state lock throughout, so two opens can't overlap. A null parameter block keeps the
// values already held, and a path that can't be opened changes none of them.
int KSMovieWriter::open(const char* path, const VideoParams* videoParams, const AudioParams* audioParams)
{
    std::lock_guard state(m_stateMutex);
    if (m_file) {
        TSLogImpl("KSMovieWriter::open: file is already open\n");
        return -1;
    }
    if (!path) {
        TSLogImpl("KSMovieWriter::open: can't open '%s' for writing\n", "(null)");
        return -1;
    }
    std::unique_ptr<OutputFile> file = openOutputFile(path);
    if (!file) {
        TSLogImpl("KSMovieWriter::open: can't open '%s' for writing\n", path);
        return -1;
    }
    if (videoParams)
        m_videoParams = *videoParams;
    if (audioParams)
        m_audioParams = *audioParams;
    const VideoParams& v = m_videoParams;
    const AudioParams& a = m_audioParams;
    // Rounded to the nearest whole rate: 30000 / 1001 gives 30, hence 15 pictures a chunk, about
    // half a second. An unset duration gives 0, and the chunk then still gets one picture.
    const int32_t framesPerSecond = v.frameDuration > 0 ? static_cast<int32_t>(double(v.timeScale) / v.frameDuration + 0.5)
                                                        : 0;
    m_framesPerChunk = std::max(framesPerSecond / 2, 1);
    // Sound lasting as long as one chunk of pictures, in blocks of 1152 samples. For 15 pictures
    // at 30000 / 1001 and 48000 Hz this is 20.85, cut to 20 blocks below; in 16-bit stereo that is
    // 20 * 4608 = 92160 bytes.
    const double audioFrames = v.timeScale > 0 ? double(m_framesPerChunk) * v.frameDuration / v.timeScale *
                                                     a.sampleRate / 1152.0
                                               : 0;
    m_targetAudioChunkSize =
        std::max(static_cast<int32_t>(audioFrames) * a.sampleSize * 1152 / 8 * a.numChannels, a.sampleSize / 8 * 2);
    {
        std::lock_guard lock(m_fileMutex);
        // Current and audio positions start equal, which gives sound the first turn.
        m_currentPosition = m_nextAudioPosition = m_audioRegionStart = kMediaDataStart;
        // The first region has room for two chunks of sound, so sound starts out ahead of the
        // pictures; later regions have room for one.
        m_audioRegionSize = 2 * int64_t{m_targetAudioChunkSize};
        m_nextVideoPosition = writerRoundUp(kMediaDataStart + m_audioRegionSize, v.chunkAlignment);
        m_chunkBytes = 0;
        m_chunkPictures = 0;
        m_chunkList.clear();
        m_videoSampleReferences.clear();
        m_audioSampleReferences.clear();
        m_firstWriteError = 0;
        m_endOfData = kMediaDataStart;
        m_file = std::move(file);
        m_path = path;
        // The header's room, written for real at close.
        const uint8_t reserved[kMediaDataStart] = {};
        if (!m_file->seek(0) || !m_file->write(reserved, sizeof reserved))
            noteWriteFailure("KSMovieWriter::open : fwrite failed\n");
    }
    {
        std::lock_guard lock(m_queueMutex);
        videoSampleQueue.clear();
        audioSampleQueue.clear();
        m_videoQueued = 0;
        m_audioQueued = 0;
        noMoreMediaSamplesToCome = false;
    }
    m_thread.join();
    if (!m_thread.start("KSMovieWriter", {}, [this] { writerThread(); })) {
        // Without its thread nothing would empty the queues, so the file is let go and isOpen
        // answers false.
        m_file.reset();
        return -1;
    }
    return 0;
}

bool KSMovieWriter::isOpen()
{
    std::lock_guard state(m_stateMutex);
    return m_file != nullptr;
}

int KSMovieWriter::addVideoSample(void* data, unsigned long size) { return queueSample(SampleTypeVideo, data, size); }

int KSMovieWriter::addAudioSample(void* data, unsigned long size) { return queueSample(SampleTypeAudio, data, size); }

int KSMovieWriter::queueSample(SampleType type, const void* data, unsigned long size)
{
    // Sizes are kept in 32 bits in the sample references, so larger samples are refused. Null data
    // is accepted with size 0 only.
    if (!isOpen() || (!data && size > 0) || size > 0xFFFFFFFFul)
        return -1;
    // The bytes are copied before the queue lock is taken, so a large picture doesn't hold up the
    // writer thread, and the caller may reuse its buffer on return.
    auto sample = std::make_unique<MediaSampleInfo>();
    sample->type = type;
    const auto* bytes = static_cast<const uint8_t*>(data);
    sample->bytes.assign(bytes, bytes + size);
    std::unique_lock lock(m_queueMutex);
    auto& own = type == SampleTypeVideo ? videoSampleQueue : audioSampleQueue;
    const auto& other = type == SampleTypeVideo ? audioSampleQueue : videoSampleQueue;
    const size_t limit = type == SampleTypeVideo ? m_videoQueueLimit : m_audioQueueLimit;
    // One wait, and only while the other stream has samples waiting, so that
    // one stream may run ahead without either side waiting for ever.
    if (own.size() >= limit && !other.empty())
        m_spaceAvailable.wait(lock);
    own.push_back(std::move(sample));
    (type == SampleTypeVideo ? m_videoQueued : m_audioQueued) = own.size();
    // Also when the other queue is empty: a queue that fills with no sample
    // of the other kind lets the writer go on without it.
    m_dataAvailable.notify_all();
    return 0;
}

bool KSMovieWriter::queueIsFull(bool pictures)
{
    // Read without the queue lock: a test's file asks from inside a write,
    // where the writer holds the file lock (taken after the queue lock).
    return pictures ? m_videoQueued.load() >= m_videoQueueLimit : m_audioQueued.load() >= m_audioQueueLimit;
}

void KSMovieWriter::setAudioTrackStart(int audioTrackStart)
{
    TSLogImpl("/n/naudioTrackStart set to %d/n/n", audioTrackStart);
    std::lock_guard lock(m_fileMutex);
    m_audioTrackStart = audioTrackStart;
}

void KSMovieWriter::setImageDesc(ImageDescription** desc)
{
    TSLogImpl("/nsetImageDesc set to %p/n/n", static_cast<void*>(desc));
    std::lock_guard lock(m_fileMutex);
    // Cleared first: after a null or refused description, getImageDesc falls back to one built
    // from the video parameters.
    m_imageDesc.clear();
    if (!desc || !*desc)
        return;
    const Size handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
    const int32_t declared = (*desc)->idSize;
    // The description's own size field decides how much is copied, so it must cover the fixed
    // structure and stay within the handle. Extensions after the fixed part are kept.
    if (declared < static_cast<int32_t>(sizeof(ImageDescription)) || declared > handleSize) {
        TSLogImpl("KSMovieWriter::setImageDesc: a description of %d bytes in a handle of %ld refused\n", declared,
                  static_cast<long>(handleSize));
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(*desc);
    m_imageDesc.assign(bytes, bytes + declared);
}

// Each call allocates a new handle, which is the caller's to dispose of; null means that the
// allocation failed.
ImageDescription** KSMovieWriter::getImageDesc()
{
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(m_fileMutex);
        bytes = m_imageDesc.empty() ? createImageDesc() : m_imageDesc;
    }
    Handle handle = NewHandle(static_cast<Size>(bytes.size()));
    if (!handle)
        return nullptr;
    std::memcpy(*handle, bytes.data(), bytes.size());
    return reinterpret_cast<ImageDescription**>(handle);
}

std::vector<uint8_t> KSMovieWriter::createImageDesc() const
{
    std::vector<uint8_t> bytes(sizeof(ImageDescription), 0);
    auto& d = *reinterpret_cast<ImageDescription*>(bytes.data());
    d.idSize = static_cast<int32_t>(sizeof(ImageDescription));
    d.cType = m_videoParams.codecType;
    d.vendor = m_videoParams.codecManufacturer;
    d.width = static_cast<int16_t>(m_videoParams.width);
    d.height = static_cast<int16_t>(m_videoParams.height);
    // Resolutions are 16.16 fixed point: 72 dots an inch.
    d.hRes = 72 << 16;
    d.vRes = 72 << 16;
    d.frameCount = 1;
    d.depth = 24;
    d.clutID = -1;
    CodecInfo info{};
    // The codec's name and versions are filled in only if the installed codec has the same maker
    // as the parameters; otherwise they stay zero.
    if (GetCodecInfo(&info, m_videoParams.codecType, 0) == noErr && info.vendor == m_videoParams.codecManufacturer) {
        std::memcpy(d.name, info.typeName, sizeof d.name);
        d.version = info.version;
        d.revisionLevel = info.revisionLevel;
    }
    return bytes;
}

std::vector<uint8_t> KSMovieWriter::createSoundDesc() const
{
    std::vector<uint8_t> bytes(sizeof(SoundDescription), 0);
    auto& d = *reinterpret_cast<SoundDescription*>(bytes.data());
    d.descSize = static_cast<int32_t>(sizeof(SoundDescription));
    d.dataFormat = m_audioParams.format;
    d.numChannels = static_cast<int16_t>(m_audioParams.numChannels);
    d.sampleSize = static_cast<int16_t>(m_audioParams.sampleSize);
    // 16.16 fixed point. Widened to unsigned before the shift, since 48000 << 16 is 3145728000,
    // beyond a signed 32-bit value.
    d.sampleRate = static_cast<uint32_t>(m_audioParams.sampleRate) << 16;
    return bytes;
}

// Keeps the first failure, as later ones often just follow from it. Zero means no failure so far,
// so a missing or unmapped code is stored as ioErr. Called with the file lock held.
void KSMovieWriter::noteWriteFailure(const char* what)
{
    TSLogImpl("%s", what);
    if (m_firstWriteError == 0) {
        const int error = m_file ? m_file->error() : 0;
        m_firstWriteError = error != 0 ? FLErrnoToOSErr(error) : ioErr;
        if (m_firstWriteError == noErr)
            m_firstWriteError = ioErr;
    }
}

void KSMovieWriter::writerThread()
{
    while (examinesMediaSampleQueueForDiskWriting()) {
    }
}

// One pass writes at most one sound sample and one picture, and answers false once the end is
// flagged and both queues are empty. The queue lock is dropped during each write, so callers can
// go on adding samples.
bool KSMovieWriter::examinesMediaSampleQueueForDiskWriting()
{
    std::unique_lock queue(m_queueMutex);
    auto positions = [&](int64_t* current, int64_t* audio, int64_t* video) {
        std::lock_guard file(m_fileMutex);
        *current = m_currentPosition;
        *audio = m_nextAudioPosition;
        *video = m_nextVideoPosition;
    };
    int64_t current = 0, nextAudio = 0, nextVideo = 0;
    positions(&current, &nextAudio, &nextVideo);
    // Sound's turn, or the end with only sound left, when the positions no longer matter.
    if (current == nextAudio || (noMoreMediaSamplesToCome && videoSampleQueue.empty())) {
        m_dataAvailable.wait(queue, [&] {
            return !audioSampleQueue.empty() || noMoreMediaSamplesToCome ||
                   videoSampleQueue.size() >= m_videoQueueLimit;
        });
        if (!audioSampleQueue.empty()) {
            std::unique_ptr<MediaSampleInfo> sample = std::move(audioSampleQueue.front());
            audioSampleQueue.pop_front();
            m_audioQueued = audioSampleQueue.size();
            m_spaceAvailable.notify_all();
            queue.unlock();
            writeAudioSample(*sample);
            queue.lock();
        } else if (!noMoreMediaSamplesToCome) {
            // Pictures pile up and no sound comes (a clip without audio):
            // the audio region ends here, so that pictures are written as
            // they come instead of all waiting in memory.
            std::lock_guard file(m_fileMutex);
            if (m_currentPosition == m_nextAudioPosition) {
                // Passes the turn to the pictures; the room set aside for this sound stays unused
                // in the file.
                m_currentPosition = m_nextVideoPosition;
                m_audioRegionSize = m_targetAudioChunkSize;
            }
        }
    }
    // Read again, because the sound just written may have filled its region and handed the turn
    // over.
    positions(&current, &nextAudio, &nextVideo);
    if (current == nextVideo || (noMoreMediaSamplesToCome && audioSampleQueue.empty())) {
        m_dataAvailable.wait(queue, [&] { return !videoSampleQueue.empty() || noMoreMediaSamplesToCome; });
        if (!videoSampleQueue.empty()) {
            std::unique_ptr<MediaSampleInfo> sample = std::move(videoSampleQueue.front());
            videoSampleQueue.pop_front();
            m_videoQueued = videoSampleQueue.size();
            // SIZE_MAX tells writeVideoSample that no more pictures will be added, so a short
            // queue is then no reason to end a chunk.
            const size_t waiting = noMoreMediaSamplesToCome ? SIZE_MAX : videoSampleQueue.size();
            // Only this thread takes samples, and none come after the end:
            // whether sound is left stays true while the sample is written.
            const bool soundLeft = !noMoreMediaSamplesToCome || !audioSampleQueue.empty();
            m_spaceAvailable.notify_all();
            queue.unlock();
            writeVideoSample(*sample, waiting, soundLeft);
            queue.lock();
        }
    }
    return !(noMoreMediaSamplesToCome && audioSampleQueue.empty() && videoSampleQueue.empty());
}

int KSMovieWriter::writeAudioSample(const MediaSampleInfo& sample)
{
    std::lock_guard lock(m_fileMutex);
    if (m_currentPosition != m_nextAudioPosition) {
        // The end: no pictures are left, and the sound goes on past the
        // last region without a limit.
        m_audioRegionStart = m_nextAudioPosition = m_nextVideoPosition;
        // Large enough never to fill, yet small enough that adding the region's start doesn't
        // overflow.
        m_audioRegionSize = INT64_MAX / 4;
    }
    const auto size = static_cast<int64_t>(sample.bytes.size());
    int64_t landed = -1;
    // A failed write moves no position and adds no reference: the sample is dropped and the next
    // one goes to the same place.
    if (!m_file->seek(m_nextAudioPosition) || (landed = m_file->position()) < 0 ||
        !m_file->write(sample.bytes.data(), sample.bytes.size())) {
        noteWriteFailure("KSMovieWriter::writeAudioSample : fwrite failed\n");
        return -1;
    }
    m_currentPosition = m_nextAudioPosition + size;
    m_endOfData = std::max(m_endOfData, landed + size);
    // 16-bit stereo has 4 bytes a sample frame, so 4608 bytes count as 1152 samples of duration 1.
    // The lower bound of 1 prevents a division by zero.
    const int32_t bytesPerSample = std::max(m_audioParams.sampleSize * m_audioParams.numChannels / 8, 1);
    m_audioSampleReferences.push_back(SampleReference64Record{landed, static_cast<uint32_t>(size), 1,
                                                              static_cast<uint32_t>(size / bytesPerSample), 0});
    m_nextAudioPosition += size;
    // Asks whether another sample of this size would fit. A first region of 184320 bytes from 16
    // takes 40 samples of 4608; after the 40th the next would pass 184336, so the pictures get
    // their turn.
    if (m_nextAudioPosition + size > m_audioRegionStart + m_audioRegionSize) {
        m_currentPosition = m_nextVideoPosition;
        m_audioRegionSize = m_targetAudioChunkSize;
    }
    return 0;
}

int KSMovieWriter::writeVideoSample(const MediaSampleInfo& sample, size_t videoWaiting, bool soundLeft)
{
    std::lock_guard lock(m_fileMutex);
    const bool moreMayCome = videoWaiting != SIZE_MAX;
    if (m_currentPosition != m_nextVideoPosition)
        m_nextVideoPosition = m_nextAudioPosition; // the end: no sound is left
    const auto size = static_cast<int64_t>(sample.bytes.size());
    int64_t landed = -1;
    if (!m_file->seek(m_nextVideoPosition) || (landed = m_file->position()) < 0 ||
        !m_file->write(sample.bytes.data(), sample.bytes.size())) {
        noteWriteFailure("KSMovieWriter::writeVideoSample : fwrite failed\n");
        return -1;
    }
    m_endOfData = std::max(m_endOfData, landed + size);
    m_videoSampleReferences.push_back(
        SampleReference64Record{landed, static_cast<uint32_t>(size), m_videoParams.frameDuration, 1, 0});
    m_chunkBytes += size;
    ++m_chunkPictures;
    m_nextVideoPosition += size;
    m_currentPosition = m_nextVideoPosition;
    // The size is tested after the picture is added, so a chunk can exceed the preferred size by
    // part of its last picture. While more may come, a chunk also ends once fewer pictures wait
    // than a full chunk holds, so that sound isn't held back.
    const bool chunkEnds = m_chunkBytes > m_videoParams.preferredChunkSize || m_chunkPictures >= m_framesPerChunk ||
                           (moreMayCome && videoWaiting < static_cast<size_t>(m_framesPerChunk));
    if (chunkEnds) {
        m_chunkList.push_back(m_chunkPictures);
        // The next sound region starts right at the chunk's end, which is also the current
        // position, so the turn goes back to sound. A chunk ending at 1000000 with a region of
        // 92160 puts the next pictures at 1092160, or 1092608 when aligned to 512.
        m_nextAudioPosition = m_audioRegionStart = m_nextVideoPosition;
        if (soundLeft)
            m_nextVideoPosition += m_audioRegionSize;
        m_nextVideoPosition = writerRoundUp(m_nextVideoPosition, m_videoParams.chunkAlignment);
        m_chunkBytes = 0;
        m_chunkPictures = 0;
    }
    return 0;
}
