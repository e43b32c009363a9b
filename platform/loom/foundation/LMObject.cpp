#include "platform/loom/foundation/LMObject.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>
#include <cxxabi.h>
#include <memory>

std::string LMObject::description() const {
    // "<ClassName: 0x…>", like any object without a description of its own.
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + (status == 0 && demangled ? demangled.get() : mangled) + ": " + address + ">";
}

LMObject::~LMObject()
{
    // An adopted object goes with its last reference; any other goes with
    // its maker, and a reference still held to it would point at nothing.
    const uint32_t left = mRefCount.load(std::memory_order_acquire);
    if (left != (mAdopted ? 0u : 1u)) {
        std::fprintf(stderr, "%s destroyed while %u other reference(s) still hold it\n", description().c_str(),
                     mAdopted ? left : left - 1);
        std::abort();
    }
}

void LMObject::releasedUnretained() const noexcept
{
    std::fprintf(stderr, "%s released by a holder that never retained it (it belongs to its maker)\n",
                 description().c_str());
    std::abort();
}
