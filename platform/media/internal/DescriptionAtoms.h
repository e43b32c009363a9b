#pragma once
// Extension atoms after a sample description's fixed fields: the codec's
// own configuration ('avcC', 'hvcC', 'esds', 'glbl') and the pixel aspect
// ratio ('pasp'). A description's size field counts them.
#include "platform/media/KSSampleDescriptions.h"

#include <cstdint>
#include <vector>

namespace ksmodel {

// The bytes of the fixed fields: 86 for pictures; for sound 36, 52 or 72
// by the description's version; 16 for anything else.
std::size_t DescriptionFixedSize(const std::vector<std::uint8_t>& description, OSType handlerType);

// Appends an atom of the type with the payload and grows the size field.
void AppendDescriptionAtom(std::vector<std::uint8_t>* description, OSType type, const std::uint8_t* payload,
                           std::size_t size);

// The payload of the first extension atom of the type; false when there is none.
bool FindDescriptionAtom(const std::vector<std::uint8_t>& description, OSType handlerType, OSType type,
                         std::vector<std::uint8_t>* payload);

// A sound description's atom of the type among its own atoms or, where
// movie files often keep it, inside its 'wave' atom.
bool FindSoundDescriptionAtom(const std::vector<std::uint8_t>& description, OSType type,
                              std::vector<std::uint8_t>* payload);

// The codec configuration a decoder needs (libavcodec's "extradata"):
// an 'avcC' or 'hvcC' record whole, the decoder-specific information of an
// 'esds' descriptor, or a 'glbl' atom's bytes; empty when there is none.
std::vector<std::uint8_t> DescriptionCodecConfiguration(const std::vector<std::uint8_t>& description,
                                                        OSType handlerType);

// An 'esds' payload (version and flags, then the elementary stream
// descriptor) for an MPEG-4 stream of the object type with its
// decoder-specific information.
std::vector<std::uint8_t> MakeElementaryStreamDescriptor(std::uint8_t objectType, bool audio,
                                                         const std::uint8_t* specific, std::size_t size);

} // namespace ksmodel
