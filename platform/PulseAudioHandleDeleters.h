#pragma once

// Owners for the sound server's handles. Each lives in a std::unique_ptr with one of these
// deleters, so it is given back exactly once on every exit path and nothing frees it by hand.
// The types are only declared here, so headers that hold a handle need no PulseAudio include.
//
// The order of release matters and stays with the owner: a stream or context is released
// with the main loop locked (or its thread stopped), and before the main loop itself. The
// deleters accept null, as unique_ptr never passes it anyway.

#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_stream;

// Stops the loop's thread (harmless when it never ran) and frees the loop.
struct PaThreadedMainLoopDeleter { void operator()(pa_threaded_mainloop* p) const noexcept; };
// Drops the owner's reference; a context still connected is disconnected by its owner first.
struct PaContextDeleter { void operator()(pa_context* p) const noexcept; };
struct PaOperationDeleter { void operator()(pa_operation* p) const noexcept; };
struct PaStreamDeleter { void operator()(pa_stream* p) const noexcept; };

using PaThreadedMainLoopPtr = std::unique_ptr<pa_threaded_mainloop, PaThreadedMainLoopDeleter>;
using PaContextPtr = std::unique_ptr<pa_context, PaContextDeleter>;
using PaOperationPtr = std::unique_ptr<pa_operation, PaOperationDeleter>;
using PaStreamPtr = std::unique_ptr<pa_stream, PaStreamDeleter>;
