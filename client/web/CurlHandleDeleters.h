#pragma once

// Owners for the web library's handles: an easy handle, a multi handle and a header or
// resolve list live in a std::unique_ptr with one of these deleters, so each is released
// exactly once on every exit path and nothing frees it by hand. The types are only declared
// here (as the library itself declares them), so headers need no curl include. The deleters
// accept null.
//
// Order stays with the owner: an easy handle is taken out of its multi handle before either
// is cleaned up, and a list outlives every transfer that uses it.

#include <memory>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

struct CurlEasyDeleter { void operator()(CURL* p) const noexcept; };
struct CurlMultiDeleter { void operator()(CURLM* p) const noexcept; };
struct CurlSlistDeleter { void operator()(curl_slist* p) const noexcept; };

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
