#pragma once
// The random edit test's check of the black-clip agreement: after each step
// the timeline list as it was one step earlier (the copy a track keeps from
// mouse-down) is brought into agreement with the live list, on copies, and
// must then hold the live list's black clips with their points, its other
// clips unchanged.
#include "core/RKClip.h"

#include <string>

namespace coretest {

class BlackClipAgreement {
public:
    BlackClipAgreement() = default;
    ~BlackClipAgreement();
    BlackClipAgreement(const BlackClipAgreement&) = delete;
    BlackClipAgreement& operator=(const BlackClipAgreement&) = delete;

    // Adds a test failure naming the context when the agreement fails.
    bool check(_RKClip* timeline, const std::string& context);

private:
    _RKClip* mEarlier = nullptr; // owned copy of the list one step back
};

} // namespace coretest
