#pragma once
// Marks what libTorvelSupport.so exports; everything else stays inside it.
#define TORVEL_SUPPORT_EXPORT __attribute__((visibility("default")))
