#pragma once

#include <QCoreApplication>

// Threads of Qt objects receive queued signals and timer events through the
// application object; a test program makes one once and keeps it.
inline void ensureCoreApplication()
{
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}
