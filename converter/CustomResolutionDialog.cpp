#include "converter/CustomResolutionDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {
// Dialog units of the 8-point dialog font, in pixels.
int Dx(int iUnits) { return iUnits * 3 / 2; }
int Dy(int iUnits) { return iUnits * 13 / 8; }
}  // namespace

CustomResolutionDialog::CustomResolutionDialog(int* pTargetWidth, int* pTargetHeight, QWidget* pParent)
    : QDialog(pParent), m_pTargetWidth(pTargetWidth), m_pTargetHeight(pTargetHeight) {
    setWindowTitle("Custom Resolution");
    setFixedSize(Dx(131), Dy(64));
    auto* pTitle = new QLabel("Customized resolution (pixels):", this);
    pTitle->setGeometry(Dx(5), Dy(5), Dx(120), Dy(8));
    auto* pWidthLabel = new QLabel("Width", this);
    pWidthLabel->setGeometry(Dx(5), Dy(25), Dx(20), Dy(8));
    auto* pDigits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), this);
    m_pWidthEdit = new QLineEdit(this);
    m_pWidthEdit->setGeometry(Dx(30), Dy(23), Dx(30), Dy(14));
    m_pWidthEdit->setValidator(pDigits);
    m_pWidthEdit->setText("0");
    auto* pHeightLabel = new QLabel("Height", this);
    pHeightLabel->setGeometry(Dx(70), Dy(25), Dx(22), Dy(8));
    m_pHeightEdit = new QLineEdit(this);
    m_pHeightEdit->setGeometry(Dx(96), Dy(22), Dx(30), Dy(14));
    m_pHeightEdit->setValidator(pDigits);
    m_pHeightEdit->setText("0");
    m_pSubmitButton = new QPushButton("Submit", this);
    m_pSubmitButton->setGeometry(Dx(5), Dy(45), Dx(55), Dy(14));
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
