#pragma once

#include <cstdint>
#include <string>
#include <vector>

// More of the program on top of the meeting driver's client: a driver built with an extension
// file (the sharing processors, the facade's meeting operations, remote printing) runs the
// same client with that file's part added. Each extension file defines one object of a class
// derived from this and registers it with Register; the driver calls every registered one at
// each step, in the order they registered.
class MeetingDriverExtension {
public:
    virtual ~MeetingDriverExtension() = default;

    // Before the client object is made: factories the program installs with its services.
    virtual void Install() {}
    // After the client is initialised, before its thread starts.
    virtual void BeforeStart() {}
    // Once the client's thread runs, with the driver's command line.
    virtual void AfterStart(int /*argc*/, char** /*argv*/) {}
    // A line read from stdin; true when this extension took it.
    virtual bool Command(const std::string& /*sLine*/) { return false; }
    // The front end was handed an object (GUI::Execute); true when this extension keeps it.
    virtual bool Take(int /*iCommand*/, void* /*pArgument*/) { return false; }
    // A message posted to the front end, before the driver prints it.
    virtual void Posted(int /*iMessageId*/, intptr_t /*iValue*/) {}
    // The same message with what it carries in its data slot (a number for some messages),
    // before the driver frees it.
    virtual void PostedData(int /*iMessageId*/, intptr_t /*iValue*/, const char* /*pData*/) {}
    // Before the client stops.
    virtual void Stop() {}

    static void Register(MeetingDriverExtension* o) { All().push_back(o); }
    static std::vector<MeetingDriverExtension*>& All() {
        static std::vector<MeetingDriverExtension*> s_v;
        return s_v;
    }

    // What the driver offers its extensions: one output line (stdout, whole lines under a
    // lock) and the value after a command-line option.
    static void Out(const std::string& sLine);
    static std::string Argument(int argc, char** argv, const char* sName, const char* sDefault);
};
