#pragma once
// The timeline's trace for the window tests: with TORVEL_TRACE_TIMELINE set,
// the open project's tracks are written on standard error whenever they
// change (looked at four times a second), so a test can follow drops,
// trims, undo and redo without saving the project, which would clear the
// undo steps.
//   timeline: video | <kind> <name> <in>-<out>[ reversed][ speed <s>][ chapters <n>] | ...
//   timeline: audio | <track> <name> <start> <in>-<out>[ envelope <n>][ chapters <n>] | ...
//   timeline: head <frame>
// Kinds as the core numbers them (1 a movie, 2 a transition, 3 a title...);
// audio track 0 is the music track, 1 the voice track.
void TraceTimelineIfAsked();
