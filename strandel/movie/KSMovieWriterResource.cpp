// Closing a movie writer: the media-data header, then the movie built by
// the media framework from the sample references and appended to the file.
#include "strandel/movie/KSMovieWriter.h"

#include "platform/flint/FLFiles.h"
#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "strandel/common/TSLog.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The three deleters let unique_ptr own framework objects, so the throws in addMovieResource
// release whatever was already made. unique_ptr calls a deleter only for a non-null pointer.
struct ResourceHandleFree {
    void operator()(void* handle) const { DisposeHandle(static_cast<Handle>(handle)); }
};
using ResourceHandle = std::unique_ptr<std::remove_pointer_t<Handle>, ResourceHandleFree>;

struct ResourceMovieFree {
    void operator()(MovieRecord* movie) const { DisposeMovie(movie); }
};
struct ResourceStorageFree {
    void operator()(DataHandlerRecord* handler) const { CloseMovieStorage(handler); }
};

// Throws the plain int, not a std::exception, so a caller has to catch int separately to see a
// failed framework call.
[[noreturn]] void resourceFail(int line, const char* call, int status)
{
    std::fprintf(stderr, "%s:%d: %s error (%d)\n", __FILE_NAME__, line, call, status);
    throw status;
}

// For steps the movie can do without: a nonzero status is printed and control goes on, where
// resourceFail would abandon the movie.
void resourceLog(int line, const char* call, int status)
{
    if (status != 0)
        std::fprintf(stderr, "%s:%d: %s error (%d)\n", __FILE_NAME__, line, call, status);
}

// Copies a description into a new handle that the caller owns. A Handle points to the pointer to
// its block, so one dereference gives the address to copy to.
ResourceHandle resourceHandleOf(const std::vector<uint8_t>& bytes)
{
    ResourceHandle handle(NewHandle(static_cast<Size>(bytes.size())));
    if (!handle) {
        std::fprintf(stderr, "NewHandle failed\n");
        throw std::runtime_error("NewHandle failed");
    }
    std::memcpy(*handle, bytes.data(), bytes.size());
    return handle;
}

} // namespace

// Works in a fixed order: stop the writer thread, patch the header, close the file, then append
// the movie to it by path. m_stateMutex is held throughout, so a second close waits and then finds
// no file open.
int KSMovieWriter::close()
{
    std::lock_guard state(m_stateMutex);
    if (!m_file)
        return 0;
    {
        // The flag is set under the queue's mutex so that a thread about to wait cannot miss it.
        // The lock must be gone before the join, or a writer thread needing it could never finish.
        std::lock_guard lock(m_queueMutex);
        noMoreMediaSamplesToCome = true;
    }
    m_dataAvailable.notify_all();
    // Once the thread has ended, m_endOfData, the chunk list and the sample references no longer
    // change, so the header and the movie can be made from them.
    m_thread.join();

    std::vector<uint8_t> imageDesc;
    int audioTrackStart = 0;
    {
        std::lock_guard lock(m_fileMutex);
        uint8_t header[16];
        KSMediaDataHeaderBE(m_endOfData, header);
        // The header goes over the first 16 bytes of the file, before the first media data at 16,
        // so no sample is overwritten.
        if (!m_file->seek(0)) {
            std::fprintf(stderr, "KSMovieWriter::close : fseek failed (%d)\n", m_file->error());
            throw std::runtime_error("KSMovieWriter::close : fseek failed");
        }
        if (!m_file->write(header, sizeof header)) {
            std::fprintf(stderr, "KSMovieWriter::close : fwrite failed (%d)\n", m_file->error());
            throw std::runtime_error("KSMovieWriter::close : fwrite failed");
        }
        // Closing comes before addMovieResource because buffered samples must be in the file
        // before the framework opens it by path. A failure here is noted, not thrown, so the movie
        // is still built.
        if (!m_file->close())
            noteWriteFailure("KSMovieWriter::close : the file did not close whole\n");
        m_file.reset();
        imageDesc = m_imageDesc.empty() ? createImageDesc() : m_imageDesc;
        audioTrackStart = m_audioTrackStart;
    }
    addMovieResource(imageDesc, audioTrackStart);
    // Read only after addMovieResource, which may itself record a failure when the movie cannot be
    // appended.
    return m_firstWriteError;
}

// Builds the movie in memory, a track for each kind of sample present, trims it, then appends it.
// Failures while building throw; failed trims and file type changes are only logged, and a failed
// append goes into m_firstWriteError. With no samples at all a movie without tracks is still
// appended.
void KSMovieWriter::addMovieResource(const std::vector<uint8_t>& imageDescBytes, int audioTrackStart)
{
    // The same reference serves the movie storage and the media of both tracks, so the sample
    // offsets are positions in the very file the movie is added to.
    ResourceHandle dataRef(KSNewPathDataRef(m_path.c_str()));
    if (!dataRef)
        resourceFail(__LINE__, "FLPathMakeRef( (UInt8*) m_path, &fsRef, NULL )", memFullErr);
    // The movie goes into the file the samples are in, after them.
    DataHandler handlerRecord = nullptr;
    if (OSErr status = OpenMovieStorage(dataRef.get(), rAliasType, 0, &handlerRecord))
        resourceFail(__LINE__,
                     "CreateMovieFile( &fsSpec, FOUR_CHAR_CODE('MVPL'), smCurrentScript, "
                     "createMovieFileDontCreateResFile, &resRefNum, &movie)",
                     status);
    // Locals are destroyed in reverse order: the movie first, then the storage handler, then the
    // data reference both were made with. Keep the declarations in this order.
    std::unique_ptr<DataHandlerRecord, ResourceStorageFree> handler(handlerRecord);
    std::unique_ptr<MovieRecord, ResourceMovieFree> movie(NewMovie(0));
    if (!movie)
        resourceFail(__LINE__, "GetMoviesError()", GetMoviesError());
    // The 90 kHz scale lets audioTrackStart be used unconverted below, and the trim calculation
    // relies on it too.
    SetMovieTimeScale(movie.get(), 90000);

    Track videoTrack = nullptr;
    Track audioTrack = nullptr;
    if (!m_videoSampleReferences.empty()) {
        // Track sizes are 16.16 fixed point, so 1920 is passed as 1920 << 16. They are the display
        // size, which may differ from the coded one, as with 1440 stored pixels shown 1920 wide.
        videoTrack = NewMovieTrack(movie.get(), m_videoParams.trackWidth << 16, m_videoParams.trackHeight << 16, 0);
        Media videoMedia =
            videoTrack ? NewTrackMedia(videoTrack, VideoMediaType, m_videoParams.timeScale, dataRef.get(), rAliasType)
                       : nullptr;
        if (!videoMedia) {
            std::fprintf(stderr, "NewTrackMedia for video failed\n");
            throw std::runtime_error("NewTrackMedia for video failed");
        }
        SetTrackEnabled(videoTrack, true);
        ResourceHandle imageDescH = resourceHandleOf(imageDescBytes);
        auto* description = reinterpret_cast<SampleDescriptionHandle>(imageDescH.get());
        // One call per chunk, so that the movie's chunks are the file's.
        size_t at = 0;
        for (int32_t chunkSamples : m_chunkList) {
            // A chunk that would run past the references ends the loop, and the rest go in one
            // call below. With chunks of 15, 15 and 15 but 40 references, two calls take 30 and
            // the last takes 10.
            if (at + static_cast<size_t>(chunkSamples) > m_videoSampleReferences.size())
                break;
            if (OSErr status = AddMediaSampleReferences64(videoMedia, description, chunkSamples,
                                                          &m_videoSampleReferences[at], nullptr))
                resourceFail(__LINE__,
                             "AddMediaSampleReferences64(videoMedia, (SampleDescriptionHandle) imageDescH, "
                             "chunkSamples, chunkStartPtr, NULL)",
                             status);
            at += static_cast<size_t>(chunkSamples);
        }
        if (at < m_videoSampleReferences.size()) {
            if (OSErr status = AddMediaSampleReferences64(
                    videoMedia, description, static_cast<long>(m_videoSampleReferences.size() - at),
                    &m_videoSampleReferences[at], nullptr))
                resourceFail(__LINE__,
                             "AddMediaSampleReferences64(videoMedia, (SampleDescriptionHandle) imageDescH, "
                             "remainingSamples, chunkStartPtr, NULL)",
                             status);
        }
        // Must follow the references, since the media's duration comes from the samples added to
        // it.
        if (OSErr status = InsertMediaIntoTrack(videoTrack, 0, 0, GetMediaDuration(videoMedia), kFixed1))
            resourceFail(__LINE__, "InsertMediaIntoTrack(videoTrack, 0 , 0, GetMediaDuration(videoMedia), fixed1)",
                         status);
        TSLogImpl("videoMediaDuration: %ld\n", static_cast<long>(GetMediaDuration(videoMedia)));
    }
    if (!m_audioSampleReferences.empty()) {
        // Sound has no picture size; 0x100 is full volume in 8.8 fixed point.
        audioTrack = NewMovieTrack(movie.get(), 0, 0, 0x100);
        Media audioMedia =
            audioTrack ? NewTrackMedia(audioTrack, SoundMediaType, m_audioParams.sampleRate, dataRef.get(), rAliasType)
                       : nullptr;
        if (!audioMedia) {
            std::fprintf(stderr, "NewTrackMedia for audio failed\n");
            throw std::runtime_error("NewTrackMedia for audio failed");
        }
        SetTrackEnabled(audioTrack, true);
        ResourceHandle soundDescH = resourceHandleOf(createSoundDesc());
        if (OSErr status = AddMediaSampleReferences64(
                audioMedia, reinterpret_cast<SampleDescriptionHandle>(soundDescH.get()),
                static_cast<long>(m_audioSampleReferences.size()), m_audioSampleReferences.data(), nullptr))
            resourceFail(__LINE__,
                         "AddMediaSampleReferences64(audioMedia, (SampleDescriptionHandle) soundDescH, "
                         "m_audioSampleReferences.size(), &m_audioSampleReferences.front(), NULL)",
                         status);
        // The track position is in movie units, the media times in units of the sample rate. A
        // positive start leaves the track empty before the sound.
        if (OSErr status = InsertMediaIntoTrack(audioTrack, audioTrackStart, 0, GetMediaDuration(audioMedia), kFixed1))
            resourceFail(__LINE__,
                         "InsertMediaIntoTrack(audioTrack, audioTrackStart, 0, GetMediaDuration(audioMedia), fixed1)",
                         status);
        TSLogImpl("audioTrackStart: %d    audioMediaDuration: %ld\n", audioTrackStart,
                  static_cast<long>(GetMediaDuration(audioMedia)));
    }
    // A movie with only one kind of track is left untrimmed.
    if (videoTrack && audioTrack) {
        // Both tracks start together, three pictures or the sound's delay
        // in (whichever is more), and end together.
        const TimeValue movieDuration = GetMovieDuration(movie.get());
        TSLogImpl("audioTrackDuration: %ld videoTrackDuration: %ld movieDuration: %ld\n",
                  static_cast<long>(GetTrackDuration(audioTrack)), static_cast<long>(GetTrackDuration(videoTrack)),
                  static_cast<long>(movieDuration));
        // Three pictures in movie units, plus one to cover the fraction the division drops: 3 *
        // 100 * 90000 / 2997 gives 9009, so 9010. The max keeps a zero time scale from dividing by
        // zero.
        const int64_t threeFrames =
            int64_t{3} * m_videoParams.frameDuration * 90000 / std::max(m_videoParams.timeScale, 1) + 1;
        // At 29.97 a sound delay of 6000 trims 9010 and one of 12000 trims 12000. The cap keeps
        // the cut inside the movie: one lasting only 6006 units is cut away whole.
        const auto trim = static_cast<TimeValue>(
            std::min<int64_t>(std::max<int64_t>(threeFrames, audioTrackStart), movieDuration));
        TSLogImpl("plan to trim %d frames (%d in movie time scale) in the beginning\n", 3, trim);
        resourceLog(__LINE__, "DeleteMovieSegment(movie, 0, amountToBeTrimmedInTheBeginning)",
                    DeleteMovieSegment(movie.get(), 0, trim));
        TSLogImpl("trimmed %d frames (%d in movie time scale) in the beginning\n", 3, trim);
        // Read again because the cut shortened both tracks. A track's duration counts from the
        // start of the movie, so the shorter one gives the common end.
        const TimeValue audioDuration = GetTrackDuration(audioTrack);
        const TimeValue videoDuration = GetTrackDuration(videoTrack);
        TSLogImpl("after trimming the beginning audioTrackDuration: %ld videoTrackDuration: %ld movieDuration: %ld\n",
                  static_cast<long>(audioDuration), static_cast<long>(videoDuration),
                  static_cast<long>(GetMovieDuration(movie.get())));
        // With 441440 units of video and 450000 of audio, the 8560 units from 441440 on are
        // deleted. Equal durations need no cut.
        if (videoDuration < audioDuration)
            resourceLog(__LINE__, "DeleteMovieSegment(movie, videoDuration, audioDuration - videoDuration)",
                        DeleteMovieSegment(movie.get(), videoDuration, audioDuration - videoDuration));
        else if (audioDuration < videoDuration)
            resourceLog(__LINE__, "DeleteMovieSegment(movie, audioDuration, videoDuration - audioDuration)",
                        DeleteMovieSegment(movie.get(), audioDuration, videoDuration - audioDuration));
        TSLogImpl("after trimming the end audioTrackDuration: %ld videoTrackDuration: %ld movieDuration: %ld\n",
                  static_cast<long>(GetTrackDuration(audioTrack)), static_cast<long>(GetTrackDuration(videoTrack)),
                  static_cast<long>(GetMovieDuration(movie.get())));
    }
    // The movie resource is written data: a failure is the movie lost.
    if (OSErr status = AddMovieToStorage(movie.get(), handler.get())) {
        resourceLog(__LINE__, "AddMovieResource(movie, resRefNum, &resID, NULL)", status);
        // An earlier write error is kept, as close reports the first failure.
        if (m_firstWriteError == 0)
            m_firstWriteError = status;
    }
    // Marks the file as a movie by type and creator. This happens even when the append failed, and
    // its own failure does not change what close returns.
    FLRef ref{};
    OSErr info = FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(m_path.c_str()), &ref, nullptr);
    if (info == noErr) {
        FLCatalogInfo catalog{};
        catalog.deskInfo.file.fileType = FourCC("MooV");
        catalog.deskInfo.file.fileCreator = FourCC("MVPL");
        info = FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &catalog);
    }
    resourceLog(__LINE__, "FLpSetFInfo(&fsSpec, &finderInfo)", info);
}
