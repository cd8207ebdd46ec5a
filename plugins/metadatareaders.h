#pragma once

#include <framework/mlt.h>

// Metadata readers for mlt_repository_register_metadata. The argument is the
// file name; the file is parsed as YAML from a sub-folder of the MLT data
// folder (MLT_DATA) when the metadata is asked for. A missing file gives
// no metadata.
mlt_properties readCoreMetadata(mlt_service_type type, const char *id, void *fileName);
mlt_properties readQtMetadata(mlt_service_type type, const char *id, void *fileName);
mlt_properties readPlusMetadata(mlt_service_type type, const char *id, void *fileName);
