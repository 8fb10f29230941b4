#pragma once

#include <string>

// Recursive deletion confined to a folder of our own: the target must lie inside the allowed
// root (after resolving the root's and the target's parent's real paths), symbolic links are
// removed as links and never followed, and the walk does not cross into other file systems.
class PrivateTree {
public:
    // Removes sPath and everything below it. True when nothing is left (also when it did not
    // exist). False with a reason in sError when the path lies outside sAllowedRoot or
    // something could not be removed.
    static bool RemoveTree(const std::string& sPath, const std::string& sAllowedRoot,
                           std::string& sError);
    // True when sPath lies strictly inside sRoot (real paths of the root and of sPath's
    // parent; the last component itself is not resolved).
    static bool IsInside(const std::string& sPath, const std::string& sRoot);
};
