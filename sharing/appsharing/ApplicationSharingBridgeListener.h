#pragma once

// What the application-sharing bridge thread tells whoever started it: that the bridge is
// ready, once the thread runs, and that it is gone, on the thread's way out. Both come on the
// bridge thread. The monitor that owns the bridge listens; the bridge knows it by this alone.
class ApplicationSharingBridgeListener {
public:
    virtual void OnBridgeReady() = 0;
    virtual void OnBridgeExit() = 0;

protected:
    ApplicationSharingBridgeListener() = default;
    ~ApplicationSharingBridgeListener() = default;
};
