// User data lists (udta): one atom per item, its payload the item's bytes.
#include "platform/media/movfile/MovieAtoms.h"

namespace ksmov {

void WriteUserData(AtomWriter& w, const UserDataRecord& userData)
{
    if (userData.items.empty())
        return;
    const std::size_t udta = w.Begin(FourCC("udta"));
    for (const auto& item : userData.items) {
        const std::size_t at = w.Begin(item.type);
        w.Bytes(item.data.data(), item.data.size());
        w.End(at);
    }
    w.U32(0); // the list's terminator, which older readers expect
    w.End(udta);
}

bool ReadUserData(const Atom& udta, UserDataRecord* userData)
{
    AtomReader children(udta.payload, udta.size);
    Atom atom;
    while (NextAtom(children, &atom))
        userData->items.push_back({atom.type, std::vector<std::uint8_t>(atom.payload, atom.payload + atom.size)});
    // A trailing zero word or short padding is not an error.
    return true;
}

} // namespace ksmov
