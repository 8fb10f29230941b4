/*
 * Passes the active query and the stop request on to the GUI's annotation controller.
 */
#include "sharing/annotation/GUIAnnotationSwitch.h"

#include "facade/gui/GUIAnnotation.h"
#include "gui/VirtualGUI.h"

namespace {
// GUIAnnotation's tool command that ends the annotation.
constexpr int ANNOTATION_STOP = 0;
}  // namespace

bool GUIAnnotationSwitch::IsActive() {
    return m_oGUI.m_oGUIAnnotation && m_oGUI.m_oGUIAnnotation->IsActive();
}

// With no controller yet this does nothing, just as IsActive then answers false.
void GUIAnnotationSwitch::Stop() {
    if (m_oGUI.m_oGUIAnnotation)
        m_oGUI.m_oGUIAnnotation->DoCommand(ANNOTATION_STOP);
}
