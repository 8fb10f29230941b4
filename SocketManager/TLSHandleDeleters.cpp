#include "SocketManager/TLSHandleDeleters.h"

#include <openssl/ssl.h>

void SSLDeleter::operator()(SSL* p) const noexcept {
    SSL_free(p);  // null is accepted
}

void SSLContextDeleter::operator()(SSL_CTX* p) const noexcept {
    SSL_CTX_free(p);  // null is accepted
}
