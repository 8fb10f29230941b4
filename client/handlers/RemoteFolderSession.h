#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gui/DirectoryEntry.h"

// What another participant may do with this computer's folders. Nothing, until the local user
// agrees (the front end calls Grant for that peer); then only inside the user's Desktop and
// Documents folders. Every operation resolves the folder it acts in, checks that it lies inside
// a root and then acts through that folder's descriptor on a plain base name, so a link swapped
// in after the check cannot redirect it. A refused request is logged and not answered.
class RemoteFolderSession {
public:
    static constexpr size_t MAX_PATH_BYTES = 511;

    static void Grant(int iPeer);
    static void Revoke(int iPeer);
    static void RevokeAll();
    static bool IsGranted(int iPeer);

    // The roots a peer may reach; empty: the user's Desktop and Documents.
    static void SetRoots(const std::vector<std::string>& vRoots);
    static std::vector<std::string> Roots();

    // A name a peer may give a new item: not empty, not "." or "..", no '/', short enough.
    static bool IsBaseName(const std::string& sName);

    // The listing of a folder inside a root; an empty path: the roots themselves.
    static bool List(int iPeer, const std::string& sPath, std::vector<DirectoryEntry>& vEntries);
    static bool MakeFolder(int iPeer, const std::string& sPath);
    static bool Rename(int iPeer, const std::string& sPath, const std::string& sNewName);
    // To the user's trash; a root itself is never moved.
    static bool Trash(int iPeer, const std::string& sPath);

private:
    // The resolved folder sPath names when it lies inside (or is) a root.
    static bool ResolveInside(const std::string& sPath, std::string& sReal);
    // Splits sPath into its resolved parent (inside a root) and its base name.
    static bool SplitChecked(int iPeer, const std::string& sPath, const char* sOperation, std::string& sParent,
                             std::string& sName);
    static bool Admit(int iPeer, const std::string& sPath, const char* sOperation);

    // Guards m_sPeers and m_vRoots.
    static inline std::mutex m_uLock;
    static inline std::set<int> m_sPeers;
    static inline std::vector<std::string> m_vRoots;
};
