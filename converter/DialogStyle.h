#pragma once

#include <QMessageBox>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

// What the program's dialogs share in their look: the caption of every window and message box
// and the layout in dialog units, so a font other than the one the layout was drawn for keeps
// its proportions.
class DialogStyle {
public:
    // The caption of every message box the program shows: the product's name, as the window.
    static constexpr const char* PRODUCT_NAME = "Quillora";

    // A rectangle in dialog units (a quarter of the font's average character width across,
    // an eighth of its height down) in pixels of pWidget's font, so the layout keeps its
    // proportions and its texts fit whatever font the desktop uses.
    static QRect DialogRect(const QWidget* pWidget, int iX, int iY, int iWidth, int iHeight);
    // A static text placed in dialog units, widened when its text is longer than its box
    // (fonts wider than the one the layout was drawn for would cut it off).
    static QLabel* AddText(QWidget* pParent, const QString& sText, int iX, int iY, int iWidth,
                           int iHeight);
    // A message box of the program's, captioned with its name, over pParent, whose buttons
    // answer on their keys at once (InstantKeyAnswer).
    static QMessageBox* MakeMessageBox(QMessageBox::Icon eIcon, const QString& sText,
                                       QMessageBox::StandardButtons eButtons, QWidget* pParent);
};
