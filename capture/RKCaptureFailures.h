#pragma once
// The module name that the deck layer's failures carry when no other is given.
inline constexpr const char* kRKUnknownModule = "UNKNOWN MODULE";
