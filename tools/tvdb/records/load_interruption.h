// Ctrl-C and SIGTERM during tvdb load: noted, not acted on at once, so that
// the load stops between two adds and can say how far it got and how to go on.
// A second one while the first is still pending ends the program at once, as
// an interrupted program ends (an add in progress is then still finished
// first where the break is held around it).
#pragma once

// From now on the two signals are noted instead of ending the program.
void note_load_interruptions();
// The signal noted, or 0.
int load_interruption();
// Ends the program as the noted signal would have, after the caller has
// closed its files and said what it did. Returns only when none was noted.
void end_as_interrupted();
