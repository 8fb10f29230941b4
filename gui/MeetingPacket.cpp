#include "gui/MeetingPacket.h"

MeetingPacket::MeetingPacket() = default;

MeetingPacket::~MeetingPacket() = default;
