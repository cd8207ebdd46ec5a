#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// An overlay producer may be a project with overlays of its own. One that
// leads back to a project further up (itself, or a ring of projects) would
// nest without end, each level opening the project again with its decoders
// and threads, so such overlays are refused.
//
// A tree of overlays that branches multiplies its work level by level
// without ever leading back or nesting too deep, so the overlays of one tree
// are counted too, and those past a budget refused.
//
// Every overlay producer carries its chain: the identities of the overlay
// resources from the outermost down to its own, and the budget of its tree.
// Filters made while it is opened or rendered on a thread take that chain as
// the one enclosing them.

// Overlays nested deeper than this are refused, whatever their resources.
constexpr int maxOverlayNesting = 8;

// Overlay producers that one overlay filter outside any overlay may open
// beneath it, its own included, however they nest: room for a few overlays
// a few levels deep, or a chain down to the depth limit.
constexpr int maxOverlaysPerTree = 16;

// What the tree of overlays beneath one top-level filter may still open.
// One budget serves every filter of the tree, on whatever thread.
class OverlayBudget
{
public:
    // Counts one overlay producer more; false once the budget is spent.
    bool take() noexcept;
    // Returns what take() counted for a producer that was not opened after all.
    void giveBack() noexcept;

private:
    std::atomic<int> left{maxOverlaysPerTree};
};

struct OverlayChain
{
    std::vector<std::string> resources;  // outermost first
    std::shared_ptr<OverlayBudget> budget;
};

// The chain inside an overlay of the identity that is opened within the
// enclosing chain (null at the top, which begins a tree with a budget of its
// own), and a copy of a chain, which shares its budget; both null when there
// is no memory for them.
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

enum class OverlayRefusal { None, LeadsBack, TooDeep, OverBudget };

// Whether an overlay of the identity may be opened inside the enclosing chain
// (null for a filter that no overlay encloses), as far as the chain's
// resources tell; the budget is taken from when the producer is opened.
OverlayRefusal overlayRefusal(const OverlayChain *enclosing, const std::string &identity);

// One line on stderr saying which overlay was skipped and why; the same line
// is written once per process, however many filters refuse that overlay. A
// spent budget refuses many overlays at once: only the first is named.
void reportRefusedOverlay(const char *resource, OverlayRefusal refusal);
