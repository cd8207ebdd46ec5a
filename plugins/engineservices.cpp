#include "engineservices.h"

#include "guards/producer_avformat_guard.h"
#include "guards/box_blur_guard.h"
#include "guards/filter_avcolour_space_guard.h"
#include "seetaface/filter_seetaface.h"
#include "transpose/filter_transpose.h"
#include "watermark_affine/filter_watermark_affine.h"
#include "metadatareaders.h"
#include "qwebp/producer_qwebp.h"
#include "guards/filter_swscale_guard.h"
#include "guards/filter_resize_guard.h"
#include "guards/filter_typewriter_guard.h"

namespace {

struct EngineService
{
    mlt_service_type type;
    const char *id;
    mlt_register_callback constructor;
    mlt_metadata_callback readMetadata;
    const char *metadataFile;
};

// In the order of the modules they belong to: core, qt, seetaface. None of
// these ids is registered by a system module, so registering them after the
// system's modules resolves every id as that order would.
const EngineService engineServices[] = {
    {mlt_service_filter_type, "transpose", reinterpret_cast<mlt_register_callback>(filter_transpose_init),
     readCoreMetadata, "filter_transpose.yml"},
    {mlt_service_filter_type, "watermark_affine",
     reinterpret_cast<mlt_register_callback>(filter_watermark_affine_init), readCoreMetadata,
     "filter_watermark_affine.yml"},
    {mlt_service_producer_type, "qwebp", reinterpret_cast<mlt_register_callback>(producer_qwebp_init),
     readQtMetadata, "producer_qwebp.yml"},
    {mlt_service_filter_type, "seetaface", reinterpret_cast<mlt_register_callback>(filter_seetaface_init),
     readPlusMetadata, "filter_seetaface.yml"},
};

} // namespace

void registerEngineServices(mlt_repository repository)
{
    // System services whose pictures MLT would take unsoundly get a step of
    // the engine's first.
    guardAvformatPictures(repository);
    guardFrameConversions(repository);
    guardScalers(repository);
    guardThinLetterboxes(repository);
    guardBoxBlurs(repository);
    guardTypewriters(repository);

    for (const EngineService &service : engineServices) {
        mlt_repository_register(repository, service.type, service.id, service.constructor);
        mlt_repository_register_metadata(repository, service.type, service.id, service.readMetadata,
                                         const_cast<char *>(service.metadataFile));
    }
}
