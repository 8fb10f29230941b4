/*
 * Registers the audio mode, mute and audio conference handlers through one call, in that order.
 */
#include "client/AudioHandlers.h"

#include "client/AudioConferenceHandlers.h"
#include "client/AudioModeHandlers.h"
#include "client/MuteHandlers.h"

void AudioHandlers::Register() {
    AudioModeHandlers::Register();
    MuteHandlers::Register();
    AudioConferenceHandlers::Register();
}
