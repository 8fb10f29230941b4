#pragma once

#include <vector>

// Which processes a process started, read from /proc (what a process snapshot gives
// elsewhere).
class ProcessTree {
public:
    // The processes whose parent is iParent, in no particular order; empty for 0 and when
    // /proc cannot be read. A process that ends while /proc is read is left out.
    static std::vector<int> ChildrenOf(int iParent);
};
