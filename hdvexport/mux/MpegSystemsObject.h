#pragma once
// Root of the multiplexers' systems layer: every multiplexer, queue, packet,
// section and pack can be destroyed through a pointer to this class.

namespace torvel::mux {

class MpegSystemsObject {
public:
    MpegSystemsObject() = default;
    MpegSystemsObject(const MpegSystemsObject&) = default;
    MpegSystemsObject& operator=(const MpegSystemsObject&) = default;
    virtual ~MpegSystemsObject() = default;
};

}  // namespace torvel::mux
