#pragma once

class VirtualGUI;
struct Participant;

// What a layer above the GUI layer builds into it. The GUI layer may not include the layers
// above it, yet its construction creates their objects (the facade, its dialogs and services,
// the application-sharing monitor): each such layer installs one of these on VirtualGUI before
// the first GUI layer is built, and the GUI layer calls it at construction and shutdown.
// The defaults do nothing, so a GUI layer built without a layer above simply lacks its objects.
class VirtualGUIServices {
public:
    virtual ~VirtualGUIServices() = default;

    // Creates this layer's objects into the GUI layer's members (and their process-wide
    // pointers) and starts their threads.
    virtual void Build(VirtualGUI& oGUI) {}
    // Stops and joins this layer's threads; the objects stay. Called before any Release.
    virtual void Stop(VirtualGUI& oGUI) {}
    // Deletes what Build made and clears the members and process-wide pointers. Safe when
    // Build did not run or ran only in part.
    virtual void Release(VirtualGUI& oGUI) {}
    // Hands this user's participant record on to the layer's own users (the application-sharing
    // bridge); the record is the caller's.
    virtual void PostMyParticipant(VirtualGUI& oGUI, const Participant& uMe) {}
    // Shares monitor iMonitor (1-based; 0: none). False when there is no such monitor, or no
    // layer to share it.
    virtual bool SelectMonitor(VirtualGUI& oGUI, int iMonitor) { return false; }
    // Hands a zoom mode (0-10) the front end chose on to the running viewer's window.
    virtual void SetViewerScale(int iScale) {}
};
