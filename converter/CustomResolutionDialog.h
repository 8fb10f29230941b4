#pragma once

#include <QDialog>

class QLineEdit;
class QMessageBox;
class QPushButton;

// Asks for a custom target size. "Submit" accepts two values from 1 to 9999 and writes them
// into the caller's width and height; anything else brings the warning and keeps the dialog.
class CustomResolutionDialog : public QDialog {
    Q_OBJECT
public:
    CustomResolutionDialog(int* pTargetWidth, int* pTargetHeight, QWidget* pParent = nullptr);

    int m_iWidth = 0;
    int m_iHeight = 0;

    QLineEdit* m_pWidthEdit = nullptr;
    QLineEdit* m_pHeightEdit = nullptr;
    QPushButton* m_pSubmitButton = nullptr;
    // The warning shown for values out of range (null until first shown).
    QMessageBox* m_pWarning = nullptr;

public slots:
    void OnSubmit();

private:
    int* m_pTargetWidth;
    int* m_pTargetHeight;
};
