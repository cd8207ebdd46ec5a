#pragma once

// Keys typed at the console, or bytes written to standard input when the
// engine runs behind a pipe. Never blocks; the end of the input is no key.

// Whether a key is waiting to be read.
bool keyPending();

// The pending key, or -1 when there is none.
int readKey();

// Reads the pending key, if any, and tells whether it was the lower-case q
// that asks the engine to stop. Other keys are dropped.
bool quitKeyPressed();
