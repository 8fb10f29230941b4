#pragma once

#include "sharing/annotation/AnnotationSwitch.h"

class VirtualGUI;

// The GUI layer's annotation controller behind AnnotationSwitch, looked up at each call: the
// GUI layer makes it after the sharing monitor.
class GUIAnnotationSwitch final : public AnnotationSwitch {
public:
    explicit GUIAnnotationSwitch(VirtualGUI& oGUI) : m_oGUI(oGUI) {}
    bool IsActive() override;
    void Stop() override;

private:
    VirtualGUI& m_oGUI;
};
