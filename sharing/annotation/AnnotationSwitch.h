#pragma once

// The presenter's own annotation as far as choosing what to share needs it: it lies over
// what is shared, so it is stopped before that changes. The GUI layer's annotation
// (GUIAnnotationSwitch) in the program.
class AnnotationSwitch {
public:
    virtual ~AnnotationSwitch() = default;
    virtual bool IsActive() = 0;
    virtual void Stop() = 0;
};
