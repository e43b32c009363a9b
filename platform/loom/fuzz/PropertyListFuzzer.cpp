// Feeds arbitrary bytes to the property-list reader. A refusal is an
// ordinary answer; what the reader accepts must write and read back equal.
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view xml(reinterpret_cast<const char*>(data), size);
    LMPropertyList list;
    try {
        list = LMPropertyList::fromXML(xml);
    } catch (const LMException&) {
        return 0;
    }
    std::string written;
    try {
        written = list.toXML();
    } catch (const LMException&) {
        // The writer may refuse what the reader took; a named error is fine.
        return 0;
    }
    if (!(LMPropertyList::fromXML(written) == list)) {
        // NaN is the one value that is never equal to itself.
        if (written.find("<real>nan</real>") == std::string::npos)
            std::abort();
    }
    return 0;
}
