#pragma once
// The jobs a picture is coded with, by id, and their names. The same id
// selects the job in the worker dispatch and names it in statistics.

#include <cstdint>
#include <string_view>

namespace M2V {

enum KernelId : uint32_t {
    VEO_FILTER = 0,
    VEO_I_ACT_DCT = 1,
    VEO_I_RC_Q_VLC = 2,
    VEO_I_IQ_IDCT = 3,
    VEO_P_DCT = 4,
    VEO_P_RC_Q_VLC = 5,
    VEO_P_IQ_IDCT = 6,
    VEO_B_DCT = 7,
    VEO_B_RC_Q_VLC = 8,
    VEO_P_0ME_MCP = 9,
    VEO_6STEP_MC_B_RDOPT = 10,
    VEO_HME_L2_P_PIC = 11,
    VEO_HME_L0_P_PIC = 12,
    VEO_HME_L2_B_PIC = 13,
    VEO_HME_L0_B_PIC = 14,
    VEO_DOWNSAMPLE = 15,
    VEO_6STEP_ME_B = 16,
    VEO_6STEP_MC_B = 17,
    VEO_6STEP_ME_P_FRAME = 18,
    VEO_6STEP_ME_P_FIELD = 19,
    VEO_6STEP_MC_P = 20,
    VEO_6STEP_ME_B_FIELD = 21,
    VEO_HME_L2_P_FIELD = 22,
    VEO_HME_L0_P_FIELD = 23,
    VEO_HME_L2_B_FIELD = 24,
    VEO_HME_L0_B_FIELD = 25,
    VEO_P_MOTION_SMOOTH = 26,
    VEO_B_MOTION_SMOOTH = 27,
    VEO_I_RD_MODE = 28,
    VEO_P_RD_MODE = 29,
    VEO_B_RD_MODE = 30,
};

constexpr int kKernelCount = 31;

inline constexpr std::string_view kKernelNames[kKernelCount] = {
    "VEO_FILTER",           "VEO_I_ACT_DCT",        "VEO_I_RC_Q_VLC",       "VEO_I_IQ_IDCT",
    "VEO_P_DCT",            "VEO_P_RC_Q_VLC",       "VEO_P_IQ_IDCT",        "VEO_B_DCT",
    "VEO_B_RC_Q_VLC",       "VEO_P_0ME_MCP",        "VEO_6STEP_MC_B_RDOPT", "VEO_HME_L2_P_PIC",
    "VEO_HME_L0_P_PIC",     "VEO_HME_L2_B_PIC",     "VEO_HME_L0_B_PIC",     "VEO_DOWNSAMPLE",
    "VEO_6STEP_ME_B",       "VEO_6STEP_MC_B",       "VEO_6STEP_ME_P_FRAME", "VEO_6STEP_ME_P_FIELD",
    "VEO_6STEP_MC_P",       "VEO_6STEP_ME_B_FIELD", "VEO_HME_L2_P_FIELD",   "VEO_HME_L0_P_FIELD",
    "VEO_HME_L2_B_FIELD",   "VEO_HME_L0_B_FIELD",   "VEO_P_MOTION_SMOOTH",  "VEO_B_MOTION_SMOOTH",
    "VEO_I_RD_MODE",        "VEO_P_RD_MODE",        "VEO_B_RD_MODE",
};

// The name of a kernel id; empty for ids above 30.
constexpr std::string_view KernelName(uint32_t id) { return id < kKernelCount ? kKernelNames[id] : std::string_view{}; }

}  // namespace M2V
