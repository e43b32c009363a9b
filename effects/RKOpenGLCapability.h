#pragma once
// Whether a display can render effects with OpenGL: a hardware-accelerated
// renderer with at least the memory asked for.
#include <cstdint>

// In: the least video and texture memory wanted, in bytes (null asks for
// none). True when a display's renderer has both; the two then receive the
// largest amounts among the displays that have. With none, true with 0 and
// 0 when the "forceEnableOpenGLFeatures" preference is on, else false.
std::int32_t RKCanUseOpenGLEffects(std::uint32_t* videoMemory, std::uint32_t* textureMemory);

