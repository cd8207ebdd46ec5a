/*
 * Replaces the constructor that an MLT repository keeps under a service id with a wrapper, and
 * leaves the id's other registered properties as they are. It finds the repository's list for the
 * service type, reads the id's properties from that list, and overwrites their "symbol" entry. The
 * constructor that was there is returned so the wrapper can call it.
 */
#include "servicewrapping.h"

namespace {

// Only these four types have a repository list. Any other type gives null, so nothing is wrapped.
mlt_properties servicesOfType(mlt_repository repository, mlt_service_type type)
{
    switch (type) {
    case mlt_service_producer_type:
        return mlt_repository_producers(repository);
    case mlt_service_filter_type:
        return mlt_repository_filters(repository);
    case mlt_service_transition_type:
        return mlt_repository_transitions(repository);
    case mlt_service_consumer_type:
        return mlt_repository_consumers(repository);
    default:
        return nullptr;
    }
}

} // namespace

mlt_register_callback wrapServiceConstructor(mlt_repository repository, mlt_service_type type, const char *id,
                                             mlt_register_callback wrapper)
{
    const mlt_properties services = servicesOfType(repository, type);
    // Each registered id holds the properties of its service: the
    // constructor as "symbol", beside its metadata callback.
    const auto service = services ? static_cast<mlt_properties>(mlt_properties_get_data(services, id, nullptr))
                                  : nullptr;
    if (!service)
        return nullptr;
    const auto original = reinterpret_cast<mlt_register_callback>(mlt_properties_get_data(service, "symbol", nullptr));
    // A constructor that is already the wrapper is not wrapped again, so a second call cannot make
    // the wrapper its own original and recurse.
    if (!original || original == wrapper)
        return nullptr;
    mlt_properties_set_data(service, "symbol", reinterpret_cast<void *>(wrapper), 0, nullptr, nullptr);
    return original;
}

void wrapServiceConstructor(mlt_repository repository, mlt_service_type type, const char *id,
                            std::atomic<mlt_register_callback> &original, mlt_register_callback wrapper)
{
    // On null, `original` keeps what it already held.
    if (const mlt_register_callback system = wrapServiceConstructor(repository, type, id, wrapper))
        original = system;
}
