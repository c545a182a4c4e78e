// Idle time-slice release: before every poll the key reader runs the selected routine, which tells
// the operating system that this program has nothing to do for the moment.
#pragma once

namespace karvel {

using IdleRoutine = void (*)();

// Module-level, set once per visit by selectIdleRoutine.
extern IdleRoutine idleRoutine;

// Low 8 bits of n, unsigned: 0..4 select the routines below; anything else selects idleNothing.
void selectIdleRoutine(int n);

void idleDos();
void idleTimeSlice();
void idleInt38();
void idleIntF4();
void idleDesqview();
void idleNothing();

}  // namespace karvel
