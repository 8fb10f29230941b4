#include "client/web/CurlHandleDeleters.h"

#include <curl/curl.h>

void CurlEasyDeleter::operator()(CURL* p) const noexcept {
    if (p)
        curl_easy_cleanup(p);
}

void CurlMultiDeleter::operator()(CURLM* p) const noexcept {
    if (p)
        curl_multi_cleanup(p);
}

void CurlSlistDeleter::operator()(curl_slist* p) const noexcept {
    curl_slist_free_all(p);  // null is accepted
}
