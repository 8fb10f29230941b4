#pragma once

// Whether this client may record the meeting, and whether it records automatically; read by
// the client core and by the GUI layer from the client-wide settings.
class RecordPermission {
public:
    // The account's recording feature (bit 0x40 of the feature word) for a host, never in a
    // streaming meeting (type 5); for anybody else, the host must also let attendees record.
    static bool IsAllowed();
    // The configuration asks for automatic recording ("<__ENABLE_AUTO_RECORDING__>" "Y").
    static bool IsAutoRecordingConfigured();
};
