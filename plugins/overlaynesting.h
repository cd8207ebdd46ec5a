#pragma once

#include <string>
#include <vector>

// An overlay producer may be a project with overlays of its own. One that
// leads back to a project further up (itself, or a ring of projects) would
// nest without end, each level opening the project again with its decoders
// and threads, so such overlays are refused.
//
// Every overlay producer carries its chain: the identities of the overlay
// resources from the outermost down to its own. Filters made while it is
// opened or rendered on a thread take that chain as the one enclosing them.

// Overlays nested deeper than this are refused, whatever their resources.
constexpr int maxOverlayNesting = 8;

struct OverlayChain
{
    std::vector<std::string> resources;  // outermost first
};

// The chain inside an overlay of the identity that is opened within the
// enclosing chain (null at the top), and a copy of a chain; both null when
// there is no memory for them.
OverlayChain *chainInside(const OverlayChain *enclosing, const std::string &identity) noexcept;
OverlayChain *copyOfChain(const OverlayChain &chain) noexcept;

// A file resource is known by its canonical path, so that relative paths and
// symbolic links to one project meet; any other resource by its text.
std::string overlayIdentity(const char *resource);

// The chain of the overlay producer being opened or rendered on this thread,
// or null.
const OverlayChain *currentOverlayChain();

// Makes the chain the current one on this thread for the scope's lifetime.
class OverlayChainScope
{
public:
    explicit OverlayChainScope(const OverlayChain *chain);
    ~OverlayChainScope();
    OverlayChainScope(const OverlayChainScope &) = delete;
    OverlayChainScope &operator=(const OverlayChainScope &) = delete;

private:
    const OverlayChain *previous;
};

enum class OverlayRefusal { None, LeadsBack, TooDeep };

// Whether an overlay of the identity may be opened inside the enclosing chain
// (null for a filter that no overlay encloses).
OverlayRefusal overlayRefusal(const OverlayChain *enclosing, const std::string &identity);

// One line on stderr saying which overlay was skipped and why; the same line
// is written once per process, however many filters refuse that overlay.
void reportRefusedOverlay(const char *resource, OverlayRefusal refusal);
