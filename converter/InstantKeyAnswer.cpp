#include "converter/InstantKeyAnswer.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcutEvent>

InstantKeyAnswer::InstantKeyAnswer(QMessageBox* pBox) : QObject(pBox), m_pBox(pBox) {}

void InstantKeyAnswer::Install(QMessageBox* pBox) {
    auto* pFilter = new InstantKeyAnswer(pBox);
    pBox->installEventFilter(pFilter);
    for (QAbstractButton* pButton : pBox->buttons())
        pButton->installEventFilter(pFilter);
}

bool InstantKeyAnswer::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::Shortcut) {
        // A button's own shortcut (Alt+Y); an ambiguous one only moves the focus, as Qt does.
        auto* pButton = qobject_cast<QAbstractButton*>(pWatched);
        if (!pButton || static_cast<QShortcutEvent*>(pEvent)->isAmbiguous() || !pButton->isEnabled())
            return false;
        pButton->click();
        return true;
    }
    if (pEvent->type() == QEvent::KeyPress && pWatched == m_pBox) {
        // The box takes a button's letter without Alt too.
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (pKey->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
            return false;
        for (QAbstractButton* pButton : m_pBox->buttons()) {
            const QKeySequence uShortcut = pButton->shortcut();
            if (!uShortcut.isEmpty() && uShortcut[0].key() == pKey->key() && pButton->isEnabled()) {
                pButton->click();
                return true;
            }
        }
    }
    return false;
}
