#pragma once

// Keys typed at the console, or bytes written to standard input when the
// engine runs behind a pipe. Never blocks; the end of the input is no key.
// On a terminal, the first look for a key switches off line buffering and
// echo, so that a single key counts; the terminal is set back when the
// process ends, also through a crash or an interrupt signal.

// Whether a key is waiting to be read.
bool keyPending();

// The pending key, or -1 when there is none.
int readKey();

// Reads the pending key, if any, and tells whether it was the lower-case q
// that asks the engine to stop. Other keys are dropped.
bool quitKeyPressed();

// Gives the terminal back the settings it had before keys were read from it.
// Does nothing when they were never changed; safe in a signal handler.
void restoreConsole();
