// Extension atoms of sample descriptions.
#include "platform/media/internal/DescriptionAtoms.h"

#include <cstring>

namespace ksmodel {

namespace {

// The declared size of the description, within the bytes held.
std::size_t KSDeclaredSize(const std::vector<std::uint8_t>& description)
{
    // Fewer than four bytes hold no size field, so the description counts as empty and searches
    // find nothing in it.
    if (description.size() < 4)
        return 0;
    const std::size_t declared = KSReadBE32(description.data());
    // A size field larger than the buffer is cut to the bytes held, which keeps walks inside the
    // vector: 200 declared over 120 held gives 120.
    return declared <= description.size() ? declared : description.size();
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits each.
bool KSReadDescriptorLength(const std::uint8_t*& p, const std::uint8_t* end, std::size_t* length)
{
    *length = 0;
    // A clear top bit ends the number: 0x81 0x00 gives 1, then 1 << 7 | 0 = 128. A fourth byte
    // ends it whatever its top bit. On success p is past the length bytes and the length fits
    // before end, so callers may add it to p.
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const std::uint8_t byte = *p++;
        *length = (*length << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return *length <= static_cast<std::size_t>(end - p);
    }
    return *length <= static_cast<std::size_t>(end - p);
}

void KSWriteDescriptor(std::vector<std::uint8_t>* out, std::uint8_t tag, const std::vector<std::uint8_t>& body)
{
    // The body must be complete before this call, since its length goes in front. A 20-byte body
    // is preceded by the tag and 0x80 0x80 0x80 0x14.
    out->push_back(tag);
    // Four length bytes, as other writers of these descriptors use.
    const auto n = static_cast<std::uint32_t>(body.size());
    out->push_back(static_cast<std::uint8_t>(0x80 | ((n >> 21) & 0x7F)));
    out->push_back(static_cast<std::uint8_t>(0x80 | ((n >> 14) & 0x7F)));
    out->push_back(static_cast<std::uint8_t>(0x80 | ((n >> 7) & 0x7F)));
    out->push_back(static_cast<std::uint8_t>(n & 0x7F));
    out->insert(out->end(), body.begin(), body.end());
}

// The decoder-specific information inside an 'esds' payload.
std::vector<std::uint8_t> KSSpecificInfoOf(const std::vector<std::uint8_t>& esds)
{
    if (esds.size() < 4)
        return {};
    const std::uint8_t* p = esds.data() + 4; // version and flags
    const std::uint8_t* end = esds.data() + esds.size();
    std::size_t length = 0;
    if (p >= end || *p++ != 0x03 || !KSReadDescriptorLength(p, end, &length))
        return {};
    // Narrowing end to this descriptor keeps later reads from running into bytes that follow it.
    end = p + length;
    if (end - p < 3)
        return {};
    p += 2; // ES_ID
    const std::uint8_t flags = *p++;
    // The top three flag bits announce optional fields, which must be skipped in this order to
    // reach the next tag. A skip can pass end; the comparison before the next read catches that.
    if (flags & 0x80)
        p += 2;
    if (flags & 0x40) {
        if (p >= end)
            return {};
        p += 1 + *p;
    }
    if (flags & 0x20)
        p += 2;
    if (p >= end || *p++ != 0x04 || !KSReadDescriptorLength(p, end, &length) || length < 13)
        return {};
    const std::uint8_t* configEnd = p + length;
    // The length test above guarantees these 13 bytes, the same number that
    // MakeElementaryStreamDescriptor puts first in config. With nothing after them the result is
    // empty.
    p += 13;
    if (p >= configEnd || *p++ != 0x05 || !KSReadDescriptorLength(p, configEnd, &length))
        return {};
    return {p, p + length};
}

} // namespace

std::size_t DescriptionFixedSize(const std::vector<std::uint8_t>& description, OSType handlerType)
{
    if (handlerType == VideoMediaType)
        return sizeof(ImageDescription);
    if (handlerType == SoundMediaType) {
        // The version sits in bytes 16 and 17, so a shorter description is taken as version 0.
        // Versions 1 and 2 have fixed parts of their own length, and a wrong offset would read
        // atoms out of the middle of fields.
        const int version = description.size() >= 18 ? KSReadBE16(description.data() + 16) : 0;
        return version == 1 ? 52 : version == 2 ? 72 : sizeof(SoundDescription);
    }
    return sizeof(SampleDescription);
}

void AppendDescriptionAtom(std::vector<std::uint8_t>* description, OSType type, const std::uint8_t* payload,
                           std::size_t size)
{
    // Bytes past the declared size are dropped first, so the new atom directly follows the
    // declared contents. payload must not point into description, whose storage changes here.
    description->resize(KSDeclaredSize(*description));
    std::uint8_t header[8];
    KSWriteBE32(header, static_cast<std::uint32_t>(size + 8));
    KSWriteBE32(header + 4, type);
    description->insert(description->end(), header, header + 8);
    if (size)
        description->insert(description->end(), payload, payload + size);
    // The size at the front must take in the new atom, or KSDeclaredSize would cut it off again.
    KSWriteBE32(description->data(), static_cast<std::uint32_t>(description->size()));
}

bool FindDescriptionAtom(const std::vector<std::uint8_t>& description, OSType handlerType, OSType type,
                         std::vector<std::uint8_t>* payload)
{
    const std::size_t end = KSDeclaredSize(description);
    std::size_t at = DescriptionFixedSize(description, handlerType);
    // In a version 1 sound description, an atom of size 20 at offset 52 has its payload in bytes
    // 60 to 71, and the next header is read at 72. The minimum size of 8 guarantees that the walk
    // moves on.
    while (at + 8 <= end) {
        const std::size_t size = KSReadBE32(description.data() + at);
        const OSType atomType = KSReadBE32(description.data() + at + 4);
        if (size < 8 || size > end - at)
            return false; // a terminator (size 0) or damage ends the list
        if (atomType == type) {
            // A null payload asks only whether the atom exists. When nothing is found the vector
            // is left as it was.
            if (payload)
                payload->assign(description.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                description.begin() + static_cast<std::ptrdiff_t>(at + size));
            return true;
        }
        at += size;
    }
    return false;
}

bool FindSoundDescriptionAtom(const std::vector<std::uint8_t>& description, OSType type,
                              std::vector<std::uint8_t>* payload)
{
    if (FindDescriptionAtom(description, SoundMediaType, type, payload))
        return true;
    std::vector<std::uint8_t> wave;
    if (!FindDescriptionAtom(description, SoundMediaType, FourCC("wave"), &wave))
        return false;
    std::size_t at = 0;
    while (at + 8 <= wave.size()) {
        const std::size_t size = KSReadBE32(wave.data() + at);
        if (size < 8 || size > wave.size() - at)
            return false; // a terminator (size 0) or damage ends the list
        if (KSReadBE32(wave.data() + at + 4) == type) {
            if (payload)
                payload->assign(wave.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                wave.begin() + static_cast<std::ptrdiff_t>(at + size));
            return true;
        }
        at += size;
    }
    return false;
}

std::vector<std::uint8_t> DescriptionCodecConfiguration(const std::vector<std::uint8_t>& description,
                                                        OSType handlerType)
{
    std::vector<std::uint8_t> payload;
    // These three atoms are returned whole, an 'esds' only after unpacking. A top-level 'esds' is
    // final: if it can't be parsed the result is empty and 'wave' is not tried.
    if (FindDescriptionAtom(description, handlerType, FourCC("avcC"), &payload) ||
        FindDescriptionAtom(description, handlerType, FourCC("hvcC"), &payload) ||
        FindDescriptionAtom(description, handlerType, FourCC("glbl"), &payload))
        return payload;
    if (FindDescriptionAtom(description, handlerType, FourCC("esds"), &payload))
        return KSSpecificInfoOf(payload);
    // Sound descriptions of movie files may keep 'esds' inside a 'wave' atom.
    if (handlerType == SoundMediaType && FindSoundDescriptionAtom(description, FourCC("esds"), &payload))
        return KSSpecificInfoOf(payload);
    return {};
}

std::vector<std::uint8_t> MakeElementaryStreamDescriptor(std::uint8_t objectType, bool audio,
                                                         const std::uint8_t* specific, std::size_t size)
{
    std::vector<std::uint8_t> decoderSpecific(specific, specific + size);
    // Descriptors nest, so they are built from the inside out. With 2 specific bytes, config grows
    // to 13 + 5 + 2 = 20, es to 3 + 25 + 6 = 34 and the result to 4 + 5 + 34 = 43 bytes.
    std::vector<std::uint8_t> config = {objectType, static_cast<std::uint8_t>(audio ? 0x15 : 0x11), 0, 0, 0,
                                        0,          0,                                             0, 0, 0,
                                        0,          0,                                             0};
    if (size)
        KSWriteDescriptor(&config, 0x05, decoderSpecific);
    std::vector<std::uint8_t> es = {0, 0, 0}; // ES_ID 0, no flags
    KSWriteDescriptor(&es, 0x04, config);
    KSWriteDescriptor(&es, 0x06, {0x02});
    std::vector<std::uint8_t> out = {0, 0, 0, 0}; // version and flags
    KSWriteDescriptor(&out, 0x03, es);
    return out;
}

} // namespace ksmodel
