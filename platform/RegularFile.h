#pragma once

#include <string>

// Opening a file named from outside (a recording, a self-playing executable) for reading.
// A FIFO, a device or a socket under such a name would block the open or the reads for as
// long as nobody writes to it, so only a regular file is accepted: the name is opened
// without waiting (O_NONBLOCK), checked with fstat, and only then is the descriptor made
// blocking again for ordinary reads.
class RegularFile {
public:
    // The descriptor (close-on-exec), or -1 with errno set: ENOENT, EACCES and the like from
    // the open, EINVAL for something that is not a regular file.
    static int OpenForReading(const std::string& sPath);
};
