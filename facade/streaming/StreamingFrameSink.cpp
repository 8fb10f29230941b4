#include "facade/streaming/StreamingFrameSink.h"

#include "facade/streaming/StreamingClient.h"

void StreamingFrameSink::Install() {
    // Lives as long as the process: sharing threads may still hold it at the end.
    static StreamingFrameSink s_oSink;
    SharedFrameSink::Install(&s_oSink);
}

bool StreamingFrameSink::IsBroadcasting() { return StreamingClient::IsBroadcastHost(); }

void StreamingFrameSink::SharedFrame(const ImageBuffer& uFrame) { StreamingClient::PostScreenBuffer(uFrame); }

void StreamingFrameSink::SharedCursor(std::unique_ptr<CursorState> pCursor) {
    StreamingClient::PostCursor(pCursor.release());
}

void StreamingFrameSink::SharedRect(const int aRect[4]) { StreamingClient::PostSharedRect(aRect); }
