#pragma once
// Writes one movie file of a captured HDV clip: the compressed pictures and
// the PCM sound go straight into the file, on a thread of the writer's own,
// interleaved in chunks (an audio region, then about half a second of
// pictures aligned to 512 bytes, and so on), every sample remembered by a
// 64-bit reference. Closing patches the media-data header at the start of
// the file and has the media framework build the movie (one video and one
// sound track, trimmed to start and end together) from the references,
// appended to the same file. Producers only queue samples; a slow disk
// holds them up only once the queues are full.

#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSSampleReferences.h"
#include "strandel/common/StrandelThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KSMovieWriter {
public:
    struct VideoParams {
        OSType codecType = FourCC("twnc");
        OSType codecManufacturer = FourCC("vndr");
        int32_t width = 1440;
        int32_t height = 1080;
        int32_t trackWidth = 1920;
        int32_t trackHeight = 1080;
        int32_t timeScale = 2997;
        int32_t frameDuration = 100;
        int32_t preferredChunkSize = 8388608;
        int32_t chunkAlignment = 512;
    };
    struct AudioParams {
        OSType format = FourCC("twos");
        int32_t sampleRate = 48000;
        int32_t sampleSize = 16;
        int32_t numChannels = 2;
    };
    enum SampleType { SampleTypeAudio = 0, SampleTypeVideo = 1 };
    struct MediaSampleInfo {
        SampleType type;
        std::vector<uint8_t> bytes;
    };

    // The file the writer writes through (buffered output by default).
    class OutputFile {
    public:
        virtual ~OutputFile() = default;
        virtual bool seek(int64_t position) = 0;
        virtual bool write(const void* bytes, size_t count) = 0;
        // Where the next write goes; -1 when unknown.
        virtual int64_t position() = 0;
        // Flushes and closes; false when what was buffered did not reach the file.
        virtual bool close() = 0;
        // The system's error number of the last failure.
        virtual int error() const = 0;
    };

    // Throws the status as an int when the media framework cannot start.
    KSMovieWriter();
    // Closes the file first when one is open; failures are logged, never thrown.
    virtual ~KSMovieWriter();
    KSMovieWriter(const KSMovieWriter&) = delete;
    KSMovieWriter& operator=(const KSMovieWriter&) = delete;

    // -1 when a file is open already or the file cannot be made; NULL
    // parameters keep the current ones.
    int open(const char* path, const VideoParams* videoParams, const AudioParams* audioParams);
    bool isOpen();
    // -1 when no file is open; else the bytes are copied and queued. The
    // caller keeps its buffer.
    int addVideoSample(void* data, unsigned long size);
    int addAudioSample(void* data, unsigned long size);
    // 90 kHz units: where the sound track starts after the first picture.
    void setAudioTrackStart(int audioTrackStart);
    void setImageDesc(ImageDescription** desc);
    // A new handle the caller disposes: the stored description, or one made
    // from the video parameters.
    ImageDescription** getImageDesc();
    // 0 when no file is open. Otherwise finishes the file and answers 0,
    // or the first write failure (dskFulErr for a full disk): samples that
    // could not be written are not in the movie. A failed header write
    // throws std::exception and a failed movie build throws its status as
    // an int; the file stays as it is then.
    int close();
    // Any thread: the first write that failed so far (dskFulErr for a full
    // disk), 0 while every write has reached the file.
    int firstWriteError() const { return m_firstWriteError.load(); }

protected:
    // Opens (making or emptying) the file samples are written to; null
    // when it cannot be made. Tests give files of their own.
    virtual std::unique_ptr<OutputFile> openOutputFile(const char* path);
    // Whether the queue of pictures (or of sound) holds as many samples as
    // producers may queue before they wait; tests that stand for a slow disk
    // hold their writes until it does.
    bool queueIsFull(bool pictures);

private:
    void writerThread();
    bool examinesMediaSampleQueueForDiskWriting();
    // videoWaiting: pictures still queued (SIZE_MAX once no more may come);
    // soundLeft: audio may still follow.
    int writeVideoSample(const MediaSampleInfo& sample, size_t videoWaiting, bool soundLeft);
    int writeAudioSample(const MediaSampleInfo& sample);
    int queueSample(SampleType type, const void* data, unsigned long size);
    void noteWriteFailure(const char* what);
    std::vector<uint8_t> createImageDesc() const;
    std::vector<uint8_t> createSoundDesc() const;
    void addMovieResource(const std::vector<uint8_t>& imageDesc, int audioTrackStart);

    VideoParams m_videoParams;
    AudioParams m_audioParams;
    std::string m_path;
    std::unique_ptr<OutputFile> m_file;

    // File positions, under m_fileMutex.
    int64_t m_currentPosition = 0;
    int64_t m_nextVideoPosition = 0;
    int64_t m_nextAudioPosition = 0;
    int64_t m_audioRegionStart = 0;
    int64_t m_audioRegionSize = 0;
    int32_t m_framesPerChunk = 0;
    int32_t m_targetAudioChunkSize = 0;
    int64_t m_chunkBytes = 0;
    int32_t m_chunkPictures = 0;
    std::vector<int32_t> m_chunkList;
    std::vector<SampleReference64Record> m_videoSampleReferences;
    std::vector<SampleReference64Record> m_audioSampleReferences;
    int64_t m_endOfData = 0;
    std::atomic<int> m_firstWriteError{0}; // read by producers too

    // Queues, under m_queueMutex.
    std::deque<std::unique_ptr<MediaSampleInfo>> videoSampleQueue;
    std::deque<std::unique_ptr<MediaSampleInfo>> audioSampleQueue;
    size_t m_videoQueueLimit = 30;
    size_t m_audioQueueLimit = 42;
    bool noMoreMediaSamplesToCome = false;
    // The queues' lengths, also readable without the lock (queueIsFull).
    std::atomic<size_t> m_videoQueued{0};
    std::atomic<size_t> m_audioQueued{0};

    std::vector<uint8_t> m_imageDesc; // the stored description, or empty
    int32_t m_audioTrackStart = 0;

    std::mutex m_fileMutex;
    std::mutex m_queueMutex;
    std::condition_variable m_dataAvailable;
    std::condition_variable m_spaceAvailable;
    std::mutex m_stateMutex; // open and close against the producers
    StrandelThread m_thread;
};

// The 16 bytes at the start of a movie file whose media data end at
// endOfData: 'wide' and 'mdat' atoms while the data size fits 32 bits, else
// one 'mdat' with a 64-bit size.
void KSMediaDataHeaderBE(int64_t endOfData, uint8_t header[16]);
