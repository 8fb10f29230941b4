#pragma once

#include <sqlite3.h>

class PageCodec;

// The file-system layer through which the local database is opened: the engine's "unix"
// layer underneath, with the page transform applied on the way to and from the disk.
//   - The main database file: pages are encoded and decoded as its PageCodec says.
//   - Its rollback journal: the whole file is XORed while the database is read decoded. (The
//     journal header is XORed too, so a hot journal is exchangeable only with this layer.)
//   - Temporary files (statement journals, VACUUM's copy, temporary tables): always XORed.
//   - WAL is refused: a write-ahead log would carry plain pages past the transform, and
//     mapping the file into memory would bypass it, so neither shared memory nor memory
//     mapping is offered and a WAL file is never opened.
// A database file created through this layer gets mode 0600.
class CodecVfs {
public:
    static constexpr const char* NAME = "quillora-codec";

    // Registers the layer (once per process; not as the default). False when "unix" is
    // missing or the registration failed.
    static bool Register();
    // The codec of a file opened through this layer, null for any other file.
    static PageCodec* GetCodec(sqlite3_file* pFile);
};
