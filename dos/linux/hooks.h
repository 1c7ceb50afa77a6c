// Linux back end: the waits that a break ends, and the while the output gets
// after one (hooks.cpp, beside the break hooks themselves). Any thread may
// call these.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Waits until `fd` is ready for `events` (poll's bits) or a break arrives,
// or, where `milliseconds` is not -1, that time has passed, without the race
// of a break that lands just before the wait; after a break it does not
// wait at all. False only when a break came and the descriptor is not ready
// at once.
[[nodiscard]] bool WaitUntilReady(int fd, short events, int milliseconds = -1);
// After a break, what is still to be written to standard output (and the
// lines on standard error that follow it) gets a short while to be taken,
// so that a reader that is only slow still gets every line, and one that
// stalled holds the end for no longer than that; what it has not taken
// then is given up. The milliseconds left of that while, which begins at
// the first ask after the break; 0 once it has passed. Any thread may ask.
constexpr int OutputGraceAfterBreak = 1000;
[[nodiscard]] int OutputGraceLeft();
// After a break: waits, within that while, until `fd` has room; false when
// the while passed first.
[[nodiscard]] bool AwaitRoomAfterBreak(int fd);
// The LF bytes in `count` bytes.
[[nodiscard]] uint32_t CountLineEnds(const char* bytes, size_t count);
// Whether the program holds the break hooks (TakeOverHooks has run, and
// GiveBackHooks not yet).
[[nodiscard]] bool BreakHooksTaken();
// Puts back the actions the break signals had before TakeOverHooks, with
// the signals held back from then on (Platform::GiveBackHooks, after the
// output written behind is out).
void GiveBackBreakHooks();
