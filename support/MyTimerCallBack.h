#pragma once

// What a MyTimer calls on every tick. The voice engine derives from it among its other bases.
class MyTimerCallBack {
public:
    virtual ~MyTimerCallBack() = default;
    virtual void OnTimer() {}
};
