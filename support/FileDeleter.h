#pragma once

#include <cstdio>
#include <memory>

// Owner of a C stream from fopen or fdopen: closed exactly once on every exit path. An owner
// that must know whether the close flushed everything calls fclose itself on the released
// pointer (a write error can surface only there).
struct FileDeleter {
    void operator()(std::FILE* p) const noexcept {
        if (p)
            std::fclose(p);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileDeleter>;
