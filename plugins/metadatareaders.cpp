/*
 * Metadata readers that build a path from MLT_DATA, a fixed sub-folder and the file name given at
 * registration, then parse that file as YAML.
 */
#include "metadatareaders.h"

#include <string>
#include <unistd.h>

namespace {

mlt_properties readMetadataFile(const char *folder, const void *fileName)
{
    const char *dataFolder = mlt_environment("MLT_DATA");
    // Without MLT_DATA or a file name no path can be built, so there is no metadata.
    if (!dataFolder || !fileName)
        return nullptr;
    // For example, MLT_DATA "/data" with file "x.yml" read by readQtMetadata gives
    // "/data/qt/x.yml".
    const std::string path = std::string(dataFolder) + '/' + folder + '/' + static_cast<const char *>(fileName);
    // MLT's parser gives an empty list for a missing file; no file means no
    // metadata.
    if (access(path.c_str(), R_OK) != 0)
        return nullptr;
    return mlt_properties_parse_yaml(path.c_str());
}

} // namespace

mlt_properties readCoreMetadata(mlt_service_type, const char *, void *fileName)
{
    return readMetadataFile("core", fileName);
}

mlt_properties readQtMetadata(mlt_service_type, const char *, void *fileName)
{
    return readMetadataFile("qt", fileName);
}

mlt_properties readPlusMetadata(mlt_service_type, const char *, void *fileName)
{
    return readMetadataFile("plus", fileName);
}
