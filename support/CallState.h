#pragma once

struct AudioServerSession;

// The call state of this client's audio-conference line is its audio server session
// (ClientBase::m_uAudioServerSession). A call that ended must leave nothing the next one
// could take for its own: the media client's conference heartbeat would otherwise go on
// naming the old line.
class CallState {
public:
    // The record's three ids (media room, connector, line) become -1, its other fields 0.
    static void Reset(AudioServerSession& uSession);
};
