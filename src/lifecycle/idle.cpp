// Idle time-slice release. Each routine only raises its interrupts: it runs before every single
// poll, so it tests nothing, keeps nothing and allocates nothing. Registers a routine does not name
// are passed as zero.
#include "lifecycle/idle.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "host/host_services.h"

namespace karvel {

IdleRoutine idleRoutine = idleTimeSlice;

namespace {

void raise(int number, std::uint16_t ax) {
    RegisterBlock in;
    in.ax = ax;
    RegisterBlock out;
    softwareInterrupt(number, in, out);
}

// Indexed by the operator's operating-system number.
constexpr std::array<IdleRoutine, 5> idleRoutines = {idleDos, idleTimeSlice, idleInt38, idleIntF4,
                                                     idleDesqview};

}  // namespace

void idleDos() {
    RegisterBlock in, out;
    softwareInterrupt(0x28, in, out);
}

void idleTimeSlice() {
    raise(0x2F, 0x1680);
}

void idleInt38() {
    RegisterBlock in;
    in.ax = 0x0703;
    in.bx = 0x0003;
    in.cx = 0x0000;
    in.dx = 0x0000;
    RegisterBlock out;
    softwareInterrupt(0x38, in, out);
}

void idleIntF4() {
    RegisterBlock in, out;
    softwareInterrupt(0xF4, in, out);
}

// One register block for the three calls, as if the interrupt wrote back into it: onto
// DESQview's stack, give up the rest of the slice, back.
void idleDesqview() {
    RegisterBlock regs;
    RegisterBlock out;
    for (const std::uint16_t ax : {0x101A, 0x1000, 0x1025}) {
        regs.ax = ax;
        softwareInterrupt(0x15, regs, out);
        regs = out;
    }
}

void idleNothing() {}

void selectIdleRoutine(int n) {
    const unsigned low = static_cast<unsigned>(n) & 0xFFu;
    idleRoutine = low < idleRoutines.size() ? idleRoutines[low] : idleNothing;
}

}  // namespace karvel
