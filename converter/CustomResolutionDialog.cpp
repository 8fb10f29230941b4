#include "converter/CustomResolutionDialog.h"

#include "converter/CMorvexDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <utility>

CustomResolutionDialog::CustomResolutionDialog(int* pTargetWidth, int* pTargetHeight, QWidget* pParent)
    : QDialog(pParent), m_pTargetWidth(pTargetWidth), m_pTargetHeight(pTargetHeight) {
    setWindowTitle("Custom Resolution");
    setFixedSize(CMorvexDlg::DialogRect(this, 0, 0, 131, 64).size());
    CMorvexDlg::AddText(this, "Customized resolution (pixels):", 5, 5, 120, 8);
    QLabel* pWidthLabel = CMorvexDlg::AddText(this, "Width", 5, 25, 20, 8);
    auto* pDigits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), this);
    m_pWidthEdit = new QLineEdit(this);
    m_pWidthEdit->setGeometry(CMorvexDlg::DialogRect(this, 30, 23, 30, 14));
    m_pWidthEdit->setValidator(pDigits);
    m_pWidthEdit->setText("0");
    QLabel* pHeightLabel = CMorvexDlg::AddText(this, "Height", 70, 25, 22, 8);
    m_pHeightEdit = new QLineEdit(this);
    m_pHeightEdit->setGeometry(CMorvexDlg::DialogRect(this, 96, 22, 30, 14));
    m_pHeightEdit->setValidator(pDigits);
    m_pHeightEdit->setText("0");
    // The two boxes look alike to a screen reader or an automation tool: each carries its
    // label's text as its name, and the label moves the focus to it.
    for (auto [pLabel, pEdit] : {std::pair{pWidthLabel, m_pWidthEdit}, std::pair{pHeightLabel, m_pHeightEdit}}) {
        pLabel->setBuddy(pEdit);
        pEdit->setAccessibleName(pLabel->text());
    }
    m_pSubmitButton = new QPushButton("Submit", this);
    m_pSubmitButton->setGeometry(CMorvexDlg::DialogRect(this, 5, 45, 55, 14));
    m_pSubmitButton->setDefault(true);
    connect(m_pSubmitButton, &QPushButton::clicked, this, &CustomResolutionDialog::OnSubmit);
}

void CustomResolutionDialog::OnSubmit() {
    bool bWidthOk = false, bHeightOk = false;
    m_iWidth = m_pWidthEdit->text().toInt(&bWidthOk);
    m_iHeight = m_pHeightEdit->text().toInt(&bHeightOk);
    if (bWidthOk && bHeightOk && m_iWidth >= 1 && m_iWidth <= 9999 && m_iHeight >= 1 &&
        m_iHeight <= 9999) {
        if (m_pTargetWidth)
            *m_pTargetWidth = m_iWidth;
        if (m_pTargetHeight)
            *m_pTargetHeight = m_iHeight;
        accept();
        return;
    }
    // Shown without blocking: the dialog stays open behind it.
    if (!m_pWarning) {
        m_pWarning = new QMessageBox(QMessageBox::Warning, "Morvex",
                                     "Please input values between 1 to 9999", QMessageBox::Ok, this);
    }
    m_pWarning->open();
}
