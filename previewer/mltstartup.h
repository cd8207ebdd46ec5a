#pragma once

#include <QString>
#include <framework/mlt.h>

// The folder of the running executable, without a trailing separator.
QString executableFolder();

// Starts the MLT factory with the engine's folders beside the executable:
// the data folder (unless MLT_DATA is set), the profile folder and the
// module folder. May be called any number of times; every call refreshes
// the locale and MLT's settings, as the factory itself does. The first one
// also gives a headless process the Qt GUI object that MLT's Qt module needs.
mlt_repository startMlt();
