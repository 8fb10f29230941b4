#pragma once

#include <cstdint>

// The live client's video client: one VideoClientController per client, created on the first
// start (the meeting is created or joined, an attendee is back, the tunnel connection is made,
// or webcam video arrives through the meeting connection) and stopped with the client. Before
// it starts, it is given the video server's address (the meeting server the client connected
// to) and the road through the meeting connection (command 245).
class LiveVideoClient {
public:
    // Starts the video client when none runs and the camera device is enabled
    // ("<__ENABLE_CAMERA_DEVICE__>").
    static void Start();
    // The same, for webcam video through the meeting connection (244), which asks for the
    // camera setting of the meeting options instead.
    static void StartForTunnelledVideo();
    static bool IsRunning();
    // Stops and deletes the video client (the client's shutdown); a later Start makes a new one.
    static void Stop();
    // The heartbeat's ping: item 246 (the UDP check) on the queue of a running video client.
    static void PingHeartBeat();

    // The video server's IPv4 address (network order) for a server name or dotted address;
    // 0 when it cannot be resolved.
    static uint32_t ServerAddress(const char* sServer);

private:
    static void StartIf(bool bEnabled, const char* sWhy);
    static void SendTunnelledPacket(const uint8_t* sPacket, int iLength);
};
