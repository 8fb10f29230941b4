// The meeting driver's voice: the facade's media client (MediaClientServices), started
// wherever the client core starts it. "--pulse <server>" is the PulseAudio server its audio
// runs on, "--media-port <port>" the router's media UDP port, "--audio-mode <n>" the user's
// audio mode before the meeting (the driver's own default is the telephone).

#include <cstdlib>
#include <string>

#include "client/meeting/MeetingDriverExtension.h"
#include "facade/MediaClientServices.h"
#include "media/voice/MediaClient.h"
#include "platform/PulseAudioClient.h"
#include "support/ClientBase.h"

namespace {

class VoiceDriverCommands : public MeetingDriverExtension {
public:
    void Install() override { MediaClientServices::Install(); }
    void AfterStart(int argc, char** argv) override {
        const std::string sPulse = Argument(argc, argv, "--pulse", "");
        if (!sPulse.empty())
            PulseAudioClient::SetServer(sPulse);
        const std::string sPort = Argument(argc, argv, "--media-port", "");
        if (!sPort.empty())
            MediaClient::m_iRouterUDPPort = std::atoi(sPort.c_str());
        const std::string sMode = Argument(argc, argv, "--audio-mode", "");
        if (!sMode.empty())
            ClientBase::m_iAudioMode = std::atoi(sMode.c_str());
    }
    void Stop() override { MediaClientServices::Stop(); }
};

VoiceDriverCommands g_uVoiceDriverCommands;
const bool g_bRegistered = (MeetingDriverExtension::Register(&g_uVoiceDriverCommands), true);

}  // namespace
