/*
 * Tracks, per thread, the chain of overlay resources that encloses a filter being made, and
 * decides whether a further overlay may open inside it. chainInside extends an enclosing chain by
 * one identity, giving the top of a tree a fresh budget. overlayRefusal checks a chain for a
 * repeated identity or too much depth, while OverlayBudget counts producers across the whole tree
 * through a counter that every copy of a chain shares. OverlayChainScope sets the thread's current
 * chain and restores the previous one, so scopes must end in reverse order of their start.
 */
#include "overlaynesting.h"

#include "reportonce.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// The scope never deletes the chain it sets, so the caller must keep that chain alive for as long
// as the scope stands.
thread_local const OverlayChain *currentChain = nullptr;

std::string refusalLine(const char *resource, OverlayRefusal refusal)
{
    std::string reason;
    switch (refusal) {
    case OverlayRefusal::LeadsBack:
        reason = "it leads back to a project that an enclosing overlay already opens";
        break;
    case OverlayRefusal::TooDeep:
        reason = "overlays nest more than " + std::to_string(maxOverlayNesting) + " deep there";
        break;
    case OverlayRefusal::OverBudget:
        reason = "overlays opened beneath one top-level overlay filter would number more than "
                 + std::to_string(maxOverlaysPerTree) + " there";
        break;
    case OverlayRefusal::None:
        break;
    }
    // A null resource is printed as empty quotes.
    return "Overlay filter: \"" + std::string(resource ? resource : "") + "\" not overlaid, " + reason + "\n";
}

} // namespace

bool OverlayBudget::take() noexcept
{
    // A failed compare-exchange reloads expected with the current count and the loop retries, so
    // concurrent takers never push left below zero; at 0 the call returns false and leaves the
    // count alone.
    int expected = left.load();
    while (expected > 0)
        if (left.compare_exchange_weak(expected, expected - 1))
            return true;
    return false;
}

void OverlayBudget::giveBack() noexcept
{
    // No upper bound is checked, so each call must match one take() that returned true.
    ++left;
}

OverlayChain *chainInside(const OverlayChain *enclosing, const std::string &identity) noexcept
{
    try {
        // A nested chain is a copy of the enclosing one, so it keeps its resources and shares its
        // budget pointer. For example, {a, b} plus c gives {a, b, c} on the same budget. The
        // unique_ptr frees the chain if push_back throws.
        std::unique_ptr<OverlayChain> chain(enclosing ? new OverlayChain(*enclosing) : new OverlayChain);
        if (!enclosing)
            chain->budget = std::make_shared<OverlayBudget>();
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
    // realpath with a null buffer returns malloc'd memory, hence free. When it fails, as for a
    // path that does not exist, the text as given is the identity.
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
    // With {a.mlt, b.mlt} enclosing, a.mlt is LeadsBack. Eight resources already enclosing make
    // any identity TooDeep, so a chain holds at most 8 entries.
    if (std::find(resources.begin(), resources.end(), identity) != resources.end())
        return OverlayRefusal::LeadsBack;
    if (int(resources.size()) >= maxOverlayNesting)
        return OverlayRefusal::TooDeep;
    return OverlayRefusal::None;
}

void reportRefusedOverlay(const char *resource, OverlayRefusal refusal)
{
    static std::atomic<bool> overBudgetReported{false};
    // exchange sets the flag and returns its old value, so only the first OverBudget refusal of
    // the process reaches reportOnce.
    if (refusal == OverlayRefusal::OverBudget && overBudgetReported.exchange(true))
        return;
    reportOnce(refusalLine(resource, refusal));
}
