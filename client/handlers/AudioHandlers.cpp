/*
 * Registers the audio mode handlers first, then the mute handlers, then the audio conference
 * handlers.
 */
#include "client/handlers/AudioHandlers.h"

#include "client/handlers/AudioConferenceHandlers.h"
#include "client/handlers/AudioModeHandlers.h"
#include "client/handlers/MuteHandlers.h"

void AudioHandlers::Register() {
    AudioModeHandlers::Register();
    MuteHandlers::Register();
    AudioConferenceHandlers::Register();
}
