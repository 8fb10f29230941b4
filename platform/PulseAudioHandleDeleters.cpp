/*
 * Gives back PulseAudio handles: contexts, operations and streams lose one reference, while the
 * main loop is stopped and freed outright.
 */
#include "platform/PulseAudioHandleDeleters.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

void PaThreadedMainLoopDeleter::operator()(pa_threaded_mainloop* p) const noexcept
{
    if (p == nullptr)
        return;
    // Stopping joins the loop's thread, so the caller must not hold the loop lock here.
    pa_threaded_mainloop_stop(p);
    pa_threaded_mainloop_free(p);
}

void PaContextDeleter::operator()(pa_context* p) const noexcept
{
    if (p != nullptr)
        pa_context_unref(p);
}

void PaOperationDeleter::operator()(pa_operation* p) const noexcept
{
    if (p != nullptr)
        pa_operation_unref(p);
}

void PaStreamDeleter::operator()(pa_stream* p) const noexcept
{
    if (p != nullptr)
        pa_stream_unref(p);
}
