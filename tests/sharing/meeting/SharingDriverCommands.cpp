// The meeting driver with screen sharing: the presenter and viewer processors, installed as
// the program installs them with its GUI services.

#include "client/meeting/MeetingDriverExtension.h"
#include "sharing/PresenterProcessor.h"

namespace {

class SharingDriverCommands : public MeetingDriverExtension {
public:
    void Install() override { PresenterProcessor::InstallFactory(); }
};

SharingDriverCommands g_uSharing;
const bool g_bRegistered = (MeetingDriverExtension::Register(&g_uSharing), true);

}  // namespace
