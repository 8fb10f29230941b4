#pragma once

// Owners for the TLS library's handles: a context and a session live in a std::unique_ptr
// with one of these deleters, so each is freed exactly once on every exit path and nothing
// frees it by hand. The types are only declared here, so a header that holds a session needs
// no OpenSSL include. The deleters accept null.

#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// A session holds its own reference to its context, so the two may go in either order.
struct SSLDeleter { void operator()(SSL* p) const noexcept; };
struct SSLContextDeleter { void operator()(SSL_CTX* p) const noexcept; };

using SSLPtr = std::unique_ptr<SSL, SSLDeleter>;
using SSLContextPtr = std::unique_ptr<SSL_CTX, SSLContextDeleter>;
