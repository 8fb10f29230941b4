#include "gui/GUI.h"

GUI* GUI::m_oGUI = nullptr;
