/*
 * Keeps, for each thread, the chain of overlay resources being opened or rendered, builds chains
 * one level deeper, and decides whether an overlay may open inside an enclosing chain.
 * OverlayChainScope sets the thread's current chain and restores the previous one, so scopes must
 * end in the reverse order of their start. Chains are heap objects owned by the caller.
 */
#include "overlaynesting.h"

#include "reportonce.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Because this is thread_local, a scope only changes the chain seen on its own thread.
thread_local const OverlayChain *currentChain = nullptr;

std::string refusalLine(const char *resource, OverlayRefusal refusal)
{
    const std::string reason = refusal == OverlayRefusal::LeadsBack
                                   ? "it leads back to a project that an enclosing overlay already opens"
                                   : "overlays nest more than " + std::to_string(maxOverlayNesting) + " deep there";
    return "Overlay filter: \"" + std::string(resource ? resource : "") + "\" not overlaid, " + reason + "\n";
}

} // namespace

OverlayChain *chainInside(const OverlayChain *enclosing, const std::string &identity) noexcept
{
    try {
        // The unique_ptr frees the new chain if push_back throws, so a failure returns null
        // without leaking.
        std::unique_ptr<OverlayChain> chain(enclosing ? new OverlayChain(*enclosing) : new OverlayChain);
        chain->resources.push_back(identity);
        return chain.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

OverlayChain *copyOfChain(const OverlayChain &chain) noexcept
{
    try {
        return new OverlayChain(chain);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

std::string overlayIdentity(const char *resource)
{
    if (!resource)
        return std::string();
    // With a null buffer, realpath allocates the result, which is freed below. If realpath fails,
    // for example for a resource that is not an existing file, the text itself is the identity.
    char *canonical = realpath(resource, nullptr);
    if (!canonical)
        return resource;
    std::string identity(canonical);
    std::free(canonical);
    return identity;
}

const OverlayChain *currentOverlayChain()
{
    return currentChain;
}

OverlayChainScope::OverlayChainScope(const OverlayChain *chain)
    : previous(currentChain)
{
    currentChain = chain;
}

OverlayChainScope::~OverlayChainScope()
{
    currentChain = previous;
}

OverlayRefusal overlayRefusal(const OverlayChain *enclosing, const std::string &identity)
{
    if (!enclosing)
        return OverlayRefusal::None;
    const std::vector<std::string> &resources = enclosing->resources;
    // A ring is checked before depth, so it is reported as LeadsBack even at the depth limit. For
    // example, a chain A, B with identity A gives LeadsBack.
    if (std::find(resources.begin(), resources.end(), identity) != resources.end())
        return OverlayRefusal::LeadsBack;
    // The chain holds one entry per enclosing overlay. With 8 entries, the next overlay is
    // refused.
    if (int(resources.size()) >= maxOverlayNesting)
        return OverlayRefusal::TooDeep;
    return OverlayRefusal::None;
}

void reportRefusedOverlay(const char *resource, OverlayRefusal refusal)
{
    reportOnce(refusalLine(resource, refusal));
}
