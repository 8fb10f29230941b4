// testtone OUT.wav: writes the sound the user hears when testing the speaker. The build runs
// it and embeds the file in the program as WAVE resource 436.
//
// One second, 16,000 Hz, 16-bit mono: a 440 Hz tone for 700 ms (20 ms fades at both ends so
// it does not click) and 300 ms of silence. The second is a whole number of 10 ms blocks and
// of tone periods, so the sound loops without a seam.
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/testtone/WaveFileWriter.h"

namespace {

constexpr int SAMPLE_RATE = 16000;
constexpr int TONE_HZ = 440;
constexpr int LENGTH_SAMPLES = SAMPLE_RATE;        // 1 s
constexpr int TONE_SAMPLES = SAMPLE_RATE * 7 / 10;  // 700 ms
constexpr int FADE_SAMPLES = SAMPLE_RATE / 50;      // 20 ms
constexpr double AMPLITUDE = 8000.0;                // about -12 dBFS

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: testtone OUT.wav\n");
        return 2;
    }
    const double dPi = std::acos(-1.0);
    std::vector<int16_t> vSamples(LENGTH_SAMPLES, 0);
    for (int i = 0; i < TONE_SAMPLES; ++i) {
        double dGain = 1.0;
        if (i < FADE_SAMPLES)
            dGain = double(i) / FADE_SAMPLES;
        else if (i >= TONE_SAMPLES - FADE_SAMPLES)
            dGain = double(TONE_SAMPLES - i) / FADE_SAMPLES;
        vSamples[size_t(i)] = int16_t(std::lround(AMPLITUDE * dGain * std::sin(2.0 * dPi * TONE_HZ * i / SAMPLE_RATE)));
    }
    WaveFileWriter oWriter(SAMPLE_RATE, 1, 16);
    oWriter.AddSamples(vSamples);
    if (!oWriter.WriteFile(argv[1])) {
        std::fprintf(stderr, "testtone: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
