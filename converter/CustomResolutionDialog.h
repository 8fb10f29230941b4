#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

// Asks for a custom target size, starting from the caller's current one. "Submit" accepts two
// values from 1 to 9999 that the encoder takes once rounded (the width up to a multiple of 8,
// the height up to an even number) and writes them into the caller's width and height;
// anything else brings a warning that says why and keeps the dialog.
class CustomResolutionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* OUT_OF_RANGE_TEXT = "The width and height must each be between 1 and 9999 pixels";
    static constexpr const char* ROUNDING_TEXT =
        "The width is rounded up to a multiple of 8, the height up to an even number.";

    CustomResolutionDialog(int* pTargetWidth, int* pTargetHeight, QWidget* pParent = nullptr);

    // The warning's text for a size from 1 to 9999 the encoder refuses.
    static QString RefusedSizeText(int iWidth, int iHeight, const std::string& sReason);

    int m_iWidth = 0;
    int m_iHeight = 0;

    QLineEdit* m_pWidthEdit = nullptr;
    QLineEdit* m_pHeightEdit = nullptr;
    QPushButton* m_pSubmitButton = nullptr;
    // The rounding, said before the user submits.
    QLabel* m_pRoundingNote = nullptr;
    // The warning shown for values out of range or refused (null until first shown).
    QMessageBox* m_pWarning = nullptr;

public slots:
    void OnSubmit();

private:
    void Warn(const QString& sText);

    int* m_pTargetWidth;
    int* m_pTargetHeight;
};
