#pragma once

#include <string>
#include <utility>
#include <vector>

// The facade's files that hold secrets and the sibling programs it starts. Files that carry
// the meeting password (the updater's command file, the service cache) live in a private data
// folder (mode 0700) and are written whole, mode 0600, then renamed into place, so nobody else
// ever reads them and nobody ever sees half a file. Programs are started from an argument
// vector: a text from the server stays one argument and no shell reads it.
class FacadeFiles {
public:
    // "<user data folder>/<client folder>/private", created 0700; empty (logged) when it is
    // unsafe or cannot be made.
    static std::string PrivateDataFolder();
    // The path of a file in that folder; empty when there is no folder.
    static std::string PrivateFile(const char* sName);

    // Lines "<__name__>value</__name__>\n" in the given order. False (nothing written) when a
    // value holds "<__", "__>" or a line break (it would forge or hide another line).
    static bool BuildTaggedText(const std::vector<std::pair<std::string, std::string>>& vLines, std::string& sText);
    // Writes the text whole, mode 0600, by rename; false when it could not.
    static bool WritePrivate(const std::string& sPath, const std::string& sText);

    // Starts vArgs[0] with vArgs as its arguments in sWorkingDirectory; false (logged by the
    // caller) when it could not be started. The child is reaped when it ends.
    static bool Start(const std::vector<std::string>& vArgs, const std::string& sWorkingDirectory);
};
