#pragma once
// One compression sequence of the media framework: a compressor bound to a
// packed 4:2:2 pixel map over the decoder's picture buffers, so that each
// picture compresses in place.

#include "platform/media/KSCompressionSequences.h"

class KSCompressionSequence {
public:
    KSCompressionSequence() = default;
    ~KSCompressionSequence();
    KSCompressionSequence(const KSCompressionSequence&) = delete;
    KSCompressionSequence& operator=(const KSCompressionSequence&) = delete;

    // Opens the default compressor of codecType (handed back through ci)
    // over `width` × `height` pixels of pixelFormat at baseAddr; -2005 when
    // there is no such compressor, else the framework's status.
    OSErr open(OSType pixelFormat, void* baseAddr, unsigned long rowBytes, int width, int height, OSType codecType,
               unsigned long quality, ComponentInstance* ci);
    // Compresses the pixels at source (NULL: the last ones) into destination.
    OSErr compressFrame(void* source, void* destination, long* size);
    long getMaxCompressedFrameSize();
    void close();

    ImageDescriptionHandle imageDescription() const { return m_imageDesc; }

private:
    ComponentInstance m_compressor = nullptr;
    Rect m_sourceRect{};
    PixMapHandle m_pixMap = nullptr;
    ImageDescriptionHandle m_imageDesc = nullptr;
    ImageSequence m_sequence = 0;
};
