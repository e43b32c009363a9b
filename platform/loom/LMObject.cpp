/*
 * Builds the default text for an object from its run-time class name, demangled through the C++
 * ABI, and its address; if demangling fails, the mangled name is used instead.
 */
#include "platform/loom/LMObject.h"

#include <cstdio>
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
