// The Quick Tutor: three framed pages explaining the winning hands.
#pragma once

namespace karvel {

// Module-level: the page on display, 1..3.
extern int tutorPage;

void runQuickTutor();

}  // namespace karvel
