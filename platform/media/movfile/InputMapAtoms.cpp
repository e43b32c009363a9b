// A track's input map (imap): the atom container through which modifier
// tracks drive the track, stored as it is held in memory.
#include "platform/media/KSAtomContainers.h"
#include "platform/media/movfile/MovieAtoms.h"

namespace ksmov {

void WriteInputMap(AtomWriter& w, const MediaRecord& media)
{
    if (media.inputMap.empty())
        return;
    const std::size_t imap = w.Begin(FourCC("imap"));
    w.Bytes(media.inputMap.data(), media.inputMap.size());
    w.End(imap);
}

bool ReadInputMap(const Atom& atom, std::vector<std::uint8_t>* inputMap)
{
    // A map that is not a well-formed container is dropped, not trusted:
    // the track still plays, only without its modifiers.
    inputMap->clear();
    if (KSIsValidAtomContainer(atom.payload, atom.size))
        inputMap->assign(atom.payload, atom.payload + atom.size);
    return true;
}

} // namespace ksmov
