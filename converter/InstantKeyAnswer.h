#pragma once

#include <QObject>

class QEvent;
class QMessageBox;

// Makes a message box's buttons answer on their keys (Alt+Y, or Y alone, as the box offers)
// at once, as a click does. Qt shows a button pressed by its key for a tenth of a second and
// clicks it only then: meanwhile the box is still open, so a "Stop" the user clicks right
// after answering is refused by the dialog the box still blocks, and an Escape goes to the
// box (its "No"), after which the delayed "Yes" answered anyway.
class InstantKeyAnswer : public QObject {
    Q_OBJECT
public:
    // Watches pBox and its buttons; owned by pBox.
    static void Install(QMessageBox* pBox);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    explicit InstantKeyAnswer(QMessageBox* pBox);

    QMessageBox* m_pBox;
};
