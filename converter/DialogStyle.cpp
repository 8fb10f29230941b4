#include "converter/DialogStyle.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include "converter/InstantKeyAnswer.h"

QRect DialogStyle::DialogRect(const QWidget* pWidget, int iX, int iY, int iWidth, int iHeight) {
    const QFontMetrics uMetrics(pWidget->font());
    static const QString sAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int iBaseX = (uMetrics.horizontalAdvance(sAlphabet) / 26 + 1) / 2;
    const int iBaseY = uMetrics.height();
    return QRect(iX * iBaseX / 4, iY * iBaseY / 8, iWidth * iBaseX / 4, iHeight * iBaseY / 8);
}

QLabel* DialogStyle::AddText(QWidget* pParent, const QString& sText, int iX, int iY, int iWidth,
                             int iHeight) {
    auto* pLabel = new QLabel(sText, pParent);
    QRect uRect = DialogRect(pParent, iX, iY, iWidth, iHeight);
    uRect.setWidth(std::max(uRect.width(), pLabel->sizeHint().width()));
    pLabel->setGeometry(uRect);
    return pLabel;
}

QMessageBox* DialogStyle::MakeMessageBox(QMessageBox::Icon eIcon, const QString& sText,
                                         QMessageBox::StandardButtons eButtons, QWidget* pParent) {
    auto* pBox = new QMessageBox(eIcon, PRODUCT_NAME, sText, eButtons, pParent);
    InstantKeyAnswer::Install(pBox);
    return pBox;
}
