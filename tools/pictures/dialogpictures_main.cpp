// Takes the README's three pictures of the dialog from the real dialog, rendered by Qt's
// offscreen platform: idle with a recording typed in (dialog.png), converting with the path,
// the size and "..." locked (dialog-converting.png), and after the conversion ended
// (dialog-finished.png). The pictures in docs/ were made from the checkout with the sample
// recording the build writes:
//
//   build/tools/pictures/dialogpictures docs build/samples/sample-meeting.rec
//
// The recording's path is typed into the dialog as given, so a relative path shows as it is
// written; the video is written beside the recording, replacing one written there before. The first entry of the size list is the
// primary monitor's size: with a 1280 x 800 display named (Xvfb :99 -screen 0 1280x800x24 and
// DISPLAY=:99; Qt itself stays offscreen) it reads as in the pictures, and dialog.png and
// dialog-finished.png come out byte for byte as they are in docs/.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "converter/CMorvexDlg.h"

namespace {

// Runs the dialog thread's events until bDone holds; false after a minute.
template <class F>
bool RunUntil(F bDone) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

bool Save(CMorvexDlg& d, const std::string& sFolder, const char* sName) {
    const std::string sPath = sFolder + "/" + sName;
    if (!d.grab().save(QString::fromStdString(sPath), "PNG")) {
        std::fprintf(stderr, "dialogpictures: cannot write %s\n", sPath.c_str());
        return false;
    }
    std::printf("%s\n", sPath.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialogpictures <folder for the pictures> <recording>\n");
        return 2;
    }
    const std::string sFolder = argv[1], sRecording = argv[2];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication oApplication(argc, argv);
    CMorvexDlg d;
    d.show();
    d.m_pPathEdit->setFocus();
    d.m_pPathEdit->setText(QString::fromStdString(sRecording));
    d.m_pPathEdit->deselect();
    if (!RunUntil([&] { return d.isVisible(); }) || !Save(d, sFolder, "dialog.png"))
        return 1;

    d.m_pStartButton->click();
    // The README's own first conversion leaves a video of the recording's name: it gives way to
    // this one, the same conversion, as after the user's "Yes".
    if (QMessageBox* pQuestion = d.m_pReplaceQuestion; pQuestion && pQuestion->isVisible()) {
        std::fprintf(stderr, "dialogpictures: replacing the video of %s\n", sRecording.c_str());
        pQuestion->button(QMessageBox::Yes)->click();
    }
    // A moment well into the conversion, with the bar and the percentage showing.
    if (!RunUntil([&] { return d.m_pProgressBar->isVisible() && d.m_pProgressBar->value() >= 40; })) {
        std::fprintf(stderr, "dialogpictures: the conversion of %s did not get under way\n", sRecording.c_str());
        return 1;
    }
    if (d.m_pPathEdit->isEnabled() || d.m_pResolutionList->isEnabled() || d.m_pBrowseButton->isEnabled()) {
        std::fprintf(stderr, "dialogpictures: the dialog left its choices unlocked while converting\n");
        return 1;
    }
    if (!Save(d, sFolder, "dialog-converting.png"))
        return 1;

    // The finished conversion's note, once the 100 % has had its moment.
    const QString sSaved = QString(CMorvexDlg::SAVED_TEXT).section('%', 0, 0);
    if (!RunUntil([&] { return !d.IsConverting() && d.m_pLoading->isVisible() && d.m_pLoading->text().startsWith(sSaved); })) {
        std::fprintf(stderr, "dialogpictures: the conversion of %s did not end\n", sRecording.c_str());
        return 1;
    }
    return Save(d, sFolder, "dialog-finished.png") ? 0 : 1;
}
