#pragma once

#include "arguments.h"

#include <QString>

// The user's writable data location, with no application name appended.
QString writableDataLocation();

// Runs one preview job after start-up and returns the exit status.
int runJob(const JobArguments &job);

// The closing step of every run that reached the database.
void finishRun();
