#pragma once

// The voice-state command families (audio conference, audio modes, mutes), registered with
// the dispatcher together.
class AudioHandlers {
public:
    static void Register();
};
