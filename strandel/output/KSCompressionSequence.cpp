/*
 * Keeps one compressor component and one compression sequence open over a pixel map that describes
 * memory owned by the caller. Opening binds the component, the pixel map and an image description
 * together, and each frame then only moves the map's base address before compressing. The two
 * handles outlive closing and are used again by the next open, while the component and the
 * sequence are made anew.
 */
#include "strandel/output/KSCompressionSequence.h"

#include "platform/flint/FLMemory.h"

namespace {

constexpr OSErr kNoCompressorErr = -2005;

} // namespace

KSCompressionSequence::~KSCompressionSequence()
{
    close();
    if (m_imageDesc)
        DisposeHandle(reinterpret_cast<Handle>(m_imageDesc));
    if (m_pixMap)
        DisposeHandle(reinterpret_cast<Handle>(m_pixMap));
}

// Any open sequence is closed first, and every failure closes what was opened so far. *ci is set
// before the later steps can fail, so it is good only when noErr comes back.
OSErr KSCompressionSequence::open(OSType pixelFormat, void* baseAddr, unsigned long rowBytes, int width, int height,
                                  OSType codecType, unsigned long quality, ComponentInstance* ci)
{
    close();
    m_compressor = OpenDefaultComponent(compressorComponentType, codecType);
    if (!m_compressor)
        return kNoCompressorErr;
    if (ci)
        *ci = m_compressor;
    m_sourceRect = {0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    if (!m_pixMap)
        m_pixMap = reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap)));
    if (!m_pixMap) {
        close();
        return memFullErr;
    }
    PixMap& map = **m_pixMap;
    map = PixMap{};
    map.baseAddr = static_cast<Ptr>(baseAddr);
    // The field shares its bits between the row length and the flag that marks a PixMap, so the
    // length is masked before the flag goes in.
    map.rowBytes = static_cast<std::int16_t>((rowBytes & kRowBytesCountMask) | kPixMapRowBytesFlag);
    map.bounds = m_sourceRect;
    map.pixelType = 16;
    map.pixelSize = 32;
    map.cmpCount = 3;
    map.cmpSize = 8;
    map.pixelFormat = pixelFormat;
    // Starts out empty; CompressSequenceBegin fills it in.
    if (!m_imageDesc)
        m_imageDesc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(0));
    if (!m_imageDesc) {
        close();
        return memFullErr;
    }
    const OSErr status = CompressSequenceBegin(&m_sequence, m_pixMap, nullptr, &m_sourceRect, &m_sourceRect, 0,
                                               codecType, m_compressor, quality, 0, 0, nullptr, 0, m_imageDesc);
    if (status != noErr)
        close();
    return status;
}

OSErr KSCompressionSequence::compressFrame(void* source, void* destination, long* size)
{
    if (!m_sequence || !m_pixMap)
        return paramErr;
    if (source)
        (**m_pixMap).baseAddr = static_cast<Ptr>(source);
    return CompressSequenceFrame(m_sequence, m_pixMap, &m_sourceRect, 0, static_cast<Ptr>(destination), size, nullptr,
                                 nullptr);
}

// Returns 0 both without an open sequence and when the framework call fails.
long KSCompressionSequence::getMaxCompressedFrameSize()
{
    long size = 0;
    if (!m_compressor || !m_sequence || GetCSequenceMaxCompressionSize(m_sequence, m_pixMap, &size) != noErr)
        return 0;
    return size;
}

// The sequence ends before the component it uses is closed. Both are reset, so closing twice does
// nothing.
void KSCompressionSequence::close()
{
    if (m_sequence) {
        CDSequenceEnd(m_sequence);
        m_sequence = 0;
    }
    if (m_compressor) {
        CloseComponent(m_compressor);
        m_compressor = nullptr;
    }
}
