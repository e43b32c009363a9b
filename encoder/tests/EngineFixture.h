/*
 * Gives engine tests a context to work on without running an encode. The client's frame and output
 * callbacks return 0 and do nothing else, while its log calls become formatted strings that a test
 * can fetch by level. The fixture hands the mark the address of a pointer to that client, creates
 * a context for each test and passes it to destroyGlob at the end.
 */
#pragma once
// A live encoder mark with a client that keeps its log lines and counts its
// allocations, and a fresh engine context, for tests of engine code.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EncodeFixture.h"
#include "encoder/MPEG2EncoderClient.h"
#include "encoder/context/EncoderContext.h"
#include "encoder/context/LiveEncoder.h"

namespace EncoderTest {

class RecordingClient : public M2V::MPEG2EncoderClient {
public:
    int prepareFrame(uint32_t) override { return 0; }
    int getFrame(uint32_t, M2V::FrameDescriptor*) override { return 0; }
    int releaseFrame(uint32_t) override { return 0; }
    int writeOutput(const M2V::OutputBlock*) override { return 0; }
    void log(int level, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        lines.emplace_back(level, FormatLogLine(format, arguments));
        va_end(arguments);
    }
    void* allocate(uint32_t bytes) override {
        // Counted before the failure switch is read, so a refused request counts too, while
        // releases counts only non-null blocks.
        ++allocations;
        return failAllocations ? nullptr : M2V::MPEG2EncoderClient::allocate(bytes);
    }
    void release(void* block) override {
        if (block) ++releases;
        M2V::MPEG2EncoderClient::release(block);
    }
    std::vector<std::string> textsAt(int level) const {
        std::vector<std::string> out;
        for (const auto& [l, t] : lines)
            if (l == level) out.push_back(t);
        return out;
    }

    std::vector<std::pair<int, std::string>> lines;
    int allocations = 0, releases = 0;
    bool failAllocations = false;
};

class EngineTest : public testing::Test {
protected:
    EngineTest() : mark(&clientSlot), context(M2X::createGlob()) {}
    ~EngineTest() override { M2X::destroyGlob(context); }

    M2X::EncoderContext& ctx() { return *context; }

    RecordingClient client;
    // Declared ahead of mark, since members are initialised in declaration order and the mark's
    // constructor takes this pointer's address.
    M2V::MPEG2EncoderClient* clientSlot = &client;
    M2X::LiveEncoderMark mark;
    std::unique_ptr<M2X::EncoderContext> context;
};

}  // namespace EncoderTest
