#pragma once

// Handler of SIGSEGV, SIGILL and SIGABRT: ends the process through the
// signal's default action.
void onCrashSignal(int signalNumber);

void installCrashHandlers();
