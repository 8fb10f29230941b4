/*
 * Reads the stored meeting-type choice once, at construction; atoi yields 0 for text without a
 * leading number.
 */
#include "facade/dialogs/VMeetingTypeSelection.h"

#include <cstdlib>
#include <string>

#include "gui/GUIEnvironment.h"

VMeetingTypeSelection::VMeetingTypeSelection() {
    std::string sValue;
    if (GUIEnvironment::ReadConfigure("GUI_MEETING_TYPE_SELECTION", sValue))
        m_iMeetingTypeSelection = std::atoi(sValue.c_str());
}
