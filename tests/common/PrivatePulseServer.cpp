/*
 * Runs a PulseAudio daemon in a fresh temporary folder and drives it through the command-line
 * tools pactl, paplay and parec. Spawn creates every process, with an environment that points into
 * the folder; Run adds waiting and a time-out, and Pactl adds the server address on top of Run.
 * Start has to succeed before the other operations, because it sets the folder and the address
 * they build on. Tone players go on in the background and are remembered, so that Stop can end
 * them before it ends the daemon and deletes the folder.
 */
#include "common/PrivatePulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/PlatformPaths.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Looks for an executable in the PATH folders, skipping empty entries; without a PATH it tries
// /usr/bin and /bin.
bool InPath(const std::string& sProgram)
{
    const char* sPath = std::getenv("PATH");
    std::stringstream ss(sPath != nullptr ? sPath : "/usr/bin:/bin");
    std::string sDir;
    while (std::getline(ss, sDir, ':'))
        if (!sDir.empty() && access((sDir + "/" + sProgram).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Module arguments: a value with spaces keeps them escaped, inside the quotes the property
// parser wants.
std::string Quoted(const std::string& sText)
{
    std::string s = "\"";
    for (char c : sText) {
        if (c == ' ' || c == '"' || c == '\\' || c == '\'')
            s += '\\';
        s += c;
    }
    return s + "\"";
}

// Writes a mono 16-bit PCM sine at 16000 Hz. The integers go out in the machine's byte order,
// which matches the WAV format on little-endian hosts.
void WriteToneWav(const std::string& sPath, int iFrequency, int iSeconds)
{
    const int iRate = 16000;
    const uint32_t uSamples = uint32_t(iRate * iSeconds);
    std::ofstream out(sPath, std::ios::binary);
    auto U32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto U16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size of everything after this field: 36 bytes of remaining header plus the samples. Two
    // seconds are 32000 samples, or 64000 bytes, which gives 64036.
    U32(36 + uSamples * 2);
    out.write("WAVEfmt ", 8);
    U32(16);
    // Format 1 is plain PCM; the next field is the channel count.
    U16(1);
    U16(1);
    U32(uint32_t(iRate));
    // Bytes per second, 16000 * 2 = 32000, followed by the bytes per sample frame and the bits per
    // sample.
    U32(uint32_t(iRate * 2));
    U16(2);
    U16(16);
    out.write("data", 4);
    U32(uSamples * 2);
    // The peak of 12000 stays well below the 16-bit limit of 32767. A 1000 Hz tone repeats every
    // 16 samples and reaches its peak at sample 4.
    for (uint32_t i = 0; i < uSamples; ++i)
        U16(uint16_t(int16_t(std::lrint(12000 * std::sin(2 * 3.14159265358979323846 * iFrequency * double(i) / iRate)))));
}

}  // namespace

PrivatePulseServer::~PrivatePulseServer() { Stop(); }

// Stops at the first missing program and names it in sWhy, which is left alone when all are
// present.
bool PrivatePulseServer::Available(std::string& sWhy)
{
    for (const char* sProgram : {"pulseaudio", "pactl", "paplay", "parec"})
        if (!InPath(sProgram)) {
            sWhy = std::string(sProgram) + " is not installed (Debian: pulseaudio, pulseaudio-utils)";
            return false;
        }
    return true;
}

// Starts a program without waiting and returns its pid, or -1. Standard output goes to sOutput and
// standard error to sOutput with .err added, both emptied first. The caller has to collect the
// process with waitpid.
int PrivatePulseServer::Spawn(const std::vector<std::string>& vArgs, const std::string& sOutput)
{
    // Everything the daemon and the tools would look for in the user's session points into
    // the private folder instead.
    std::vector<std::string> vEnv;
    const std::vector<std::pair<std::string, std::string>> vOwn = {
        {"HOME", m_sFolder + "/home"},
        {"XDG_RUNTIME_DIR", m_sFolder + "/run"},
        {"XDG_CONFIG_HOME", m_sFolder + "/home/.config"},
        {"PULSE_STATE_PATH", m_sFolder + "/state"},
        {"PULSE_RUNTIME_PATH", m_sFolder + "/run"},
        {"PULSE_SERVER", m_sServer},
    };
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string sEntry = *p;
        // Session bus and display variables are dropped without a replacement, so the children do
        // not inherit the way to the user's desktop session.
        bool bOverridden = sEntry.rfind("DBUS_", 0) == 0 || sEntry.rfind("DISPLAY=", 0) == 0;
        // Inherited entries with these keys are left out, since a key listed twice would make it
        // unclear which value counts. The equals sign in the prefix keeps HOME from matching
        // longer names.
        for (const auto& [sKey, sValue] : vOwn)
            if (sEntry.rfind(sKey + "=", 0) == 0)
                bOverridden = true;
        if (!bOverridden)
            vEnv.push_back(sEntry);
    }
    for (const auto& [sKey, sValue] : vOwn)
        vEnv.push_back(sKey + "=" + sValue);
    // Pointers are collected only once vEnv is complete, because a growing vector would move the
    // strings they point into.
    std::vector<char*> vEnvp;
    for (std::string& s : vEnv)
        vEnvp.push_back(s.data());
    vEnvp.push_back(nullptr);
    // The argument array takes non-const pointers, hence a copy that lives until the spawn
    // returns.
    std::vector<std::string> vCopy = vArgs;
    std::vector<char*> vArgv;
    for (std::string& s : vCopy)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);

    posix_spawn_file_actions_t uActions;
    posix_spawn_file_actions_init(&uActions);
    posix_spawn_file_actions_addopen(&uActions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&uActions, 1, sOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Kept apart from standard output so that warnings do not mix with the text the callers parse.
    posix_spawn_file_actions_addopen(&uActions, 2, (sOutput + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t iPid = 0;
    // posix_spawnp returns the error number itself, so the result is compared with 0 and errno is
    // not consulted.
    const int iError = posix_spawnp(&iPid, vArgv[0], &uActions, nullptr, vArgv.data(), vEnvp.data());
    posix_spawn_file_actions_destroy(&uActions);
    return iError == 0 ? int(iPid) : -1;
}

// True only if the program ends in time with exit status 0. pOut is also filled when the program
// ends with another status, but not after a time-out.
bool PrivatePulseServer::Run(const std::vector<std::string>& vArgs, std::string* pOut, int iTimeoutMs)
{
    // The counter is shared with PlayTone and Record and gives each process its own file names.
    const std::string sOutput = m_sFolder + "/out-" + std::to_string(++m_iRuns);
    const int iPid = Spawn(vArgs, sOutput);
    if (iPid <= 0)
        return false;
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    int iStatus = 0;
    for (;;) {
        const pid_t r = waitpid(iPid, &iStatus, WNOHANG);
        if (r == iPid)
            break;
        if (r < 0)
            return false;
        if (std::chrono::steady_clock::now() > tDeadline) {
            // The wait after the kill collects the process, which would otherwise remain as a
            // zombie.
            kill(iPid, SIGKILL);
            waitpid(iPid, &iStatus, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pOut != nullptr)
        *pOut = ReadAll(sOutput);
    std::error_code ec;
    std::filesystem::remove(sOutput, ec);
    std::filesystem::remove(sOutput + ".err", ec);
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

bool PrivatePulseServer::Start(std::string& sError)
{
    // A repeated Start begins with a new folder and a new daemon.
    Stop();
    std::string sTemplate = PlatformPaths::GetTempFolder() + "pulse-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and it creates the folder for this user only.
    if (char* p = mkdtemp(sTemplate.data()); p != nullptr) {
        m_sFolder = p;
    } else {
        sError = "no private folder";
        return false;
    }
    // Parents come before their subfolders, as mkdir creates one level at a time.
    for (const char* sSub : {"/home", "/home/.config", "/run", "/state"})
        mkdir((m_sFolder + sSub).c_str(), 0700);
    const std::string sSocket = m_sFolder + "/native";
    m_sServer = "unix:" + sSocket;
    {
        // The inner block closes the stream, so the script is completely written before the daemon
        // reads it.
        std::ofstream out(m_sFolder + "/server.pa");
        out << "load-module module-native-protocol-unix socket=" << sSocket << " auth-anonymous=1\n";
    }
    // With -n the default script is skipped and -F loads only ours. Staying in the foreground
    // keeps the daemon our direct child, which waitpid and kill rely on, and an idle time of -1
    // stops it from quitting while no client is connected.
    m_iPid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                    "--system=no", "--log-target=stderr", "--log-level=notice", "-F", m_sFolder + "/server.pa"},
                   m_sFolder + "/daemon.log");
    if (m_iPid <= 0) {
        sError = "pulseaudio could not be started";
        return false;
    }
    // Ready when it answers; a loaded machine may take a while.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < tDeadline) {
        int iStatus = 0;
        // This wait has already collected a daemon that died, so the pid is cleared to keep Stop
        // from signalling a number the system may have given to another process.
        if (waitpid(m_iPid, &iStatus, WNOHANG) == m_iPid) {
            m_iPid = 0;
            sError = "pulseaudio ended at start: " + DaemonLog();
            return false;
        }
        // An attempt has 10 seconds of its own, so one begun just before the deadline can run past
        // it.
        if (Run({"pactl", "--server=" + m_sServer, "info"}, nullptr, 10000))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The daemon may still be running here; it and the folder remain until Stop.
    sError = "pulseaudio did not answer: " + DaemonLog();
    return false;
}

// Can be called repeatedly: the list, the pid and the folder name are reset, so a second call
// finds nothing to do.
void PrivatePulseServer::Stop()
{
    for (int iPid : m_vChildren) {
        // The wait also collects players that had already ended on their own.
        kill(iPid, SIGKILL);
        waitpid(iPid, nullptr, 0);
    }
    m_vChildren.clear();
    if (m_iPid > 0) {
        // The daemon gets 10 seconds to end in order before it is killed.
        kill(m_iPid, SIGTERM);
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int iStatus = 0;
        while (waitpid(m_iPid, &iStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > tDeadline) {
                kill(m_iPid, SIGKILL);
                waitpid(m_iPid, &iStatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_iPid = 0;
    }
    // Deleted last, because the processes ended above keep their files and the socket in it.
    if (!m_sFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_sFolder, ec);
        m_sFolder.clear();
    }
}

// The daemon logs to standard error, which Spawn stores under the .err name. Read it before Stop,
// which deletes the folder.
std::string PrivatePulseServer::DaemonLog() const { return ReadAll(m_sFolder + "/daemon.log.err"); }

bool PrivatePulseServer::Pactl(const std::vector<std::string>& vArgs, std::string* pOut)
{
    std::vector<std::string> v = {"pactl", "--server=" + m_sServer};
    v.insert(v.end(), vArgs.begin(), vArgs.end());
    return Run(v, pOut, 20000);
}

// Returns the module index that Unload takes, or an empty string on failure.
std::string PrivatePulseServer::AddNullSink(const std::string& sName, const std::string& sDescription)
{
    std::string sOut;
    if (!Pactl({"load-module", "module-null-sink", "sink_name=" + sName, "rate=48000",
                "sink_properties=device.description=" + Quoted(sDescription)},
               &sOut))
        return "";
    // pactl prints the index with a line end, so 23 plus newline becomes 23. Without a line end
    // the whole text is kept.
    return sOut.substr(0, sOut.find_first_of("\r\n"));
}

std::string PrivatePulseServer::AddNullSource(const std::string& sName, const std::string& sDescription)
{
    std::string sOut;
    // This module has a description argument of its own, while the null sink takes it through a
    // property list.
    if (!Pactl({"load-module", "module-null-source", "source_name=" + sName, "description=" + Quoted(sDescription)}, &sOut))
        return "";
    return sOut.substr(0, sOut.find_first_of("\r\n"));
}

std::string PrivatePulseServer::AddSineSource(const std::string& sName, const std::string& sDescription, int iFrequency)
{
    // The sine source takes no description: a remapped copy carries it. The raw sine stays
    // listed as a microphone too, under its own name.
    std::string sOut;
    if (!Pactl({"load-module", "module-sine-source", "source_name=" + sName + "_raw", "rate=16000",
                "frequency=" + std::to_string(iFrequency)},
               &sOut))
        return "";
    // The sine source has to be loaded first, as the copy names it as its master. Run overwrites
    // sOut, so the index returned is that of the copy.
    if (!Pactl({"load-module", "module-remap-source", "master=" + sName + "_raw", "source_name=" + sName,
                "source_properties=device.description=" + Quoted(sDescription)},
               &sOut))
        return "";
    return sOut.substr(0, sOut.find_first_of("\r\n"));
}

bool PrivatePulseServer::Unload(const std::string& sModule) { return Pactl({"unload-module", sModule}); }

bool PrivatePulseServer::SetDefault(bool bSource, const std::string& sName)
{
    return Pactl({bSource ? "set-default-source" : "set-default-sink", sName});
}

bool PrivatePulseServer::ReadVolume(bool bSource, const std::string& sName, unsigned& uVolume)
{
    std::string sOut;
    if (!Pactl({bSource ? "get-source-volume" : "get-sink-volume", sName}, &sOut))
        return false;
    // "Volume: front-left: 26214 /  40% / ..." or "Volume: mono: 26214 / ...".
    const size_t iColon = sOut.find(": ", sOut.find("Volume:") + 7);
    if (iColon == std::string::npos)
        return false;
    // Takes the first channel's raw value, on a scale where 65536 is 100%: 26214 is 40%. Parsing
    // stops at the space before the slash.
    uVolume = unsigned(std::strtoul(sOut.c_str() + iColon + 2, nullptr, 10));
    return true;
}

bool PrivatePulseServer::ReadMute(bool bSource, const std::string& sName, bool& bMuted)
{
    std::string sOut;
    if (!Pactl({bSource ? "get-source-mute" : "get-sink-mute", sName}, &sOut))
        return false;
    bMuted = sOut.find("yes") != std::string::npos;
    return true;
}

// Returns at once with the player's pid, or -1, while the tone plays on. The pid is kept so that
// Stop can end a tone that is still playing.
int PrivatePulseServer::PlayTone(const std::string& sSink, int iFrequency, int iSeconds, int iLatencyMs)
{
    const std::string sWav = m_sFolder + "/tone-" + std::to_string(iFrequency) + "-" + std::to_string(iSeconds) + ".wav";
    // A tone of the same frequency and length is written once and reused until Stop removes the
    // folder.
    if (access(sWav.c_str(), R_OK) != 0)
        WriteToneWav(sWav, iFrequency, iSeconds);
    std::vector<std::string> vArgs = {"paplay", "--server=" + m_sServer, "--device=" + sSink};
    // Zero or less leaves the latency to paplay.
    if (iLatencyMs > 0)
        vArgs.push_back("--latency-msec=" + std::to_string(iLatencyMs));
    vArgs.push_back(sWav);
    const int iPid = Spawn(vArgs, m_sFolder + "/paplay-" + std::to_string(++m_iRuns));
    if (iPid > 0)
        m_vChildren.push_back(iPid);
    return iPid;
}

// Blocks for iMs while parec records. Its start-up falls within that time, so the samples can
// cover less than iMs. False if the recorder did not start or delivered nothing.
bool PrivatePulseServer::Record(const std::string& sSource, int iRate, int iMs, std::vector<int16_t>& vSamples)
{
    const std::string sRaw = m_sFolder + "/rec-" + std::to_string(++m_iRuns) + ".raw";
    const int iPid = Spawn({"parec", "--server=" + m_sServer, "--device=" + sSource, "--format=s16le",
                            "--rate=" + std::to_string(iRate), "--channels=1", "--latency-msec=20", "--raw"},
                           sRaw);
    if (iPid <= 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
    kill(iPid, SIGTERM);
    // Waiting for the end before reading ensures that everything parec wrote is in the file.
    waitpid(iPid, nullptr, 0);
    const std::string sData = ReadAll(sRaw);
    // Two bytes make a sample and an odd last byte is dropped: 5 bytes give 2 samples.
    vSamples.resize(sData.size() / 2);
    if (vSamples.empty())
        return false;
    std::memcpy(vSamples.data(), sData.data(), vSamples.size() * 2);
    return true;
}
