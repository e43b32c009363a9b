#pragma once
// The three exception types of the encoder. M2V::Exception reports the
// encoder's own failures; ClientException and UserCanceledException are for
// clients to throw and pass through the encoder unchanged.

#include <exception>
#include <string>

namespace M2V {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message(std::move(message)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// Deliberately without a base: a handler for M2V::Exception (or for
// std::exception) must not swallow a client's cancel on its way out.
class ClientException {
public:
    virtual ~ClientException() = default;
};

class UserCanceledException : public ClientException {};

}  // namespace M2V
