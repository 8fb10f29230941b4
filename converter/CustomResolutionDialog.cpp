#include "converter/CustomResolutionDialog.h"

#include "converter/ConverterCore.h"
#include "converter/DialogStyle.h"
#include "support/MyLog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <utility>

CustomResolutionDialog::CustomResolutionDialog(int* pTargetWidth, int* pTargetHeight, QWidget* pParent)
    : QDialog(pParent), m_pTargetWidth(pTargetWidth), m_pTargetHeight(pTargetHeight) {
    setWindowTitle("Custom Resolution");
    // Taller than the two boxes and "Submit" need: the rounding note sits between them.
    setFixedSize(DialogStyle::DialogRect(this, 0, 0, 131, 88).size());
    DialogStyle::AddText(this, "Customized resolution (pixels):", 5, 5, 120, 8);
    QLabel* pWidthLabel = DialogStyle::AddText(this, "Width", 5, 25, 20, 8);
    auto* pDigits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), this);
    m_pWidthEdit = new QLineEdit(this);
    m_pWidthEdit->setGeometry(DialogStyle::DialogRect(this, 30, 23, 30, 14));
    m_pWidthEdit->setValidator(pDigits);
    // The boxes start from the size chosen now, so "Submit" alone keeps it.
    m_iWidth = pTargetWidth && *pTargetWidth > 0 ? *pTargetWidth : 0;
    m_iHeight = pTargetHeight && *pTargetHeight > 0 ? *pTargetHeight : 0;
    m_pWidthEdit->setText(QString::number(m_iWidth));
    QLabel* pHeightLabel = DialogStyle::AddText(this, "Height", 70, 25, 22, 8);
    m_pHeightEdit = new QLineEdit(this);
    m_pHeightEdit->setGeometry(DialogStyle::DialogRect(this, 96, 22, 30, 14));
    m_pHeightEdit->setValidator(pDigits);
    m_pHeightEdit->setText(QString::number(m_iHeight));
    // The two boxes look alike to a screen reader or an automation tool: each carries its
    // label's text as its name, and the label moves the focus to it.
    for (auto [pLabel, pEdit] : {std::pair{pWidthLabel, m_pWidthEdit}, std::pair{pHeightLabel, m_pHeightEdit}}) {
        pLabel->setBuddy(pEdit);
        pEdit->setAccessibleName(pLabel->text());
    }
    m_pRoundingNote = new QLabel(ROUNDING_TEXT, this);
    m_pRoundingNote->setWordWrap(true);
    m_pRoundingNote->setGeometry(DialogStyle::DialogRect(this, 5, 42, 121, 24));
    m_pSubmitButton = new QPushButton("Submit", this);
    m_pSubmitButton->setGeometry(DialogStyle::DialogRect(this, 5, 69, 55, 14));
    m_pSubmitButton->setDefault(true);
    connect(m_pSubmitButton, &QPushButton::clicked, this, &CustomResolutionDialog::OnSubmit);
}

void CustomResolutionDialog::OnSubmit() {
    bool bWidthOk = false, bHeightOk = false;
    m_iWidth = m_pWidthEdit->text().toInt(&bWidthOk);
    m_iHeight = m_pHeightEdit->text().toInt(&bHeightOk);
    if (!bWidthOk || !bHeightOk || m_iWidth < 1 || m_iWidth > 9999 || m_iHeight < 1 || m_iHeight > 9999) {
        Warn(OUT_OF_RANGE_TEXT);
        return;
    }
    // Refused here, not after "Start": the encoder's limits hold for the rounded size.
    std::string sReason;
    if (!ConverterCore::CheckOutputSize(m_iWidth, m_iHeight, sReason)) {
        LOG_WRITE("CustomResolutionDialog::OnSubmit", 1, "%d x %d refused: %s", m_iWidth, m_iHeight, sReason.c_str());
        Warn(RefusedSizeText(m_iWidth, m_iHeight, sReason));
        return;
    }
    if (m_pTargetWidth)
        *m_pTargetWidth = m_iWidth;
    if (m_pTargetHeight)
        *m_pTargetHeight = m_iHeight;
    accept();
}

QString CustomResolutionDialog::RefusedSizeText(int iWidth, int iHeight, const std::string& sReason) {
    int iRoundedWidth = iWidth, iRoundedHeight = iHeight;
    ConverterCore::RoundOutputSize(iRoundedWidth, iRoundedHeight);
    QString sSize = QString::asprintf("%d x %d", iWidth, iHeight);
    if (iRoundedWidth != iWidth || iRoundedHeight != iHeight)
        sSize += QString::asprintf(" (rounded to %d x %d)", iRoundedWidth, iRoundedHeight);
    // The reason is a sentence of its own, naming the size the encoder was asked for.
    return QString("The encoder cannot take %1. %2.").arg(sSize, QString::fromStdString(sReason));
}

void CustomResolutionDialog::Warn(const QString& sText) {
    // Shown without blocking: the dialog stays open behind it.
    if (!m_pWarning)
        m_pWarning = DialogStyle::MakeMessageBox(QMessageBox::Warning, sText, QMessageBox::Ok, this);
    m_pWarning->setText(sText);
    m_pWarning->open();
}
