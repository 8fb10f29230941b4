#include "converter/CMorvexDlg.h"

#include <algorithm>

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "converter/ConverterCore.h"
#include "converter/CustomResolutionDialog.h"
#include "platform/DisplayInfo.h"
#include "support/MyLog.h"

namespace {
struct FixedResolution {
    const char* sText;
    int iWidth;
    int iHeight;
};
const FixedResolution kFixedResolutions[] = {
    {"1920 x 1080", 1920, 1080}, {"1600 x 900", 1600, 900},   {"1440 x 900", 1440, 900},
    {"1366 x 768", 1366, 768},   {"1280 x 1024", 1280, 1024}, {"1280 x 800", 1280, 800},
    {"1024 x 768", 1024, 768},
};
constexpr size_t MAX_PATH_BYTES = 2048;
}  // namespace

QRect CMorvexDlg::DialogRect(const QWidget* pWidget, int iX, int iY, int iWidth, int iHeight) {
    const QFontMetrics uMetrics(pWidget->font());
    static const QString sAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int iBaseX = (uMetrics.horizontalAdvance(sAlphabet) / 26 + 1) / 2;
    const int iBaseY = uMetrics.height();
    return QRect(iX * iBaseX / 4, iY * iBaseY / 8, iWidth * iBaseX / 4, iHeight * iBaseY / 8);
}

QLabel* CMorvexDlg::AddText(QWidget* pParent, const QString& sText, int iX, int iY, int iWidth,
                            int iHeight) {
    auto* pLabel = new QLabel(sText, pParent);
    QRect uRect = DialogRect(pParent, iX, iY, iWidth, iHeight);
    uRect.setWidth(std::max(uRect.width(), pLabel->sizeHint().width()));
    pLabel->setGeometry(uRect);
    return pLabel;
}

CMorvexDlg::CMorvexDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowTitle("Quillora");
    setFixedSize(DialogRect(this, 0, 0, 315, 72).size());

    AddText(this, "Recording File", 5, 10, 46, 8);
    m_pPathEdit = new QLineEdit(this);
    m_pPathEdit->setGeometry(DialogRect(this, 66, 7, 214, 14));
    m_pBrowseButton = new QPushButton("...", this);
    m_pBrowseButton->setGeometry(DialogRect(this, 282, 7, 28, 14));
    AddText(this, "Target resolution", 5, 31, 56, 8);
    m_pResolutionList = new QComboBox(this);
    m_pResolutionList->setGeometry(DialogRect(this, 66, 29, 160, 14));
    m_pStartButton = new QPushButton("Start", this);
    m_pStartButton->setGeometry(DialogRect(this, 5, 51, 50, 14));
    m_pStopButton = new QPushButton("Stop", this);
    m_pStopButton->setGeometry(DialogRect(this, 5, 51, 50, 14));  // the same place as "Start"
    m_pStopButton->hide();
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setGeometry(DialogRect(this, 66, 51, 214, 14));
    m_pProgressBar->setTextVisible(false);
    m_pProgressBar->hide();
    m_pPercentage = new QLabel(this);
    m_pPercentage->setGeometry(DialogRect(this, 282, 51, 23, 12));
    m_pPercentage->hide();
    m_pLoading = new QLabel("Loading...", this);
    m_pLoading->setGeometry(DialogRect(this, 71, 54, 204, 8));
    m_pLoading->hide();
    m_pFinishedTimer = new QTimer(this);
    m_pFinishedTimer->setSingleShot(true);
    m_pFinishedTimer->setInterval(FINISHED_DISPLAY_MS);
    connect(m_pFinishedTimer, &QTimer::timeout, this, &CMorvexDlg::ReturnToIdle);
    m_pRetiredTimer = new QTimer(this);
    m_pRetiredTimer->setInterval(RETIRED_POLL_MS);
    connect(m_pRetiredTimer, &QTimer::timeout, this, &CMorvexDlg::ReapRetiredCores);

    // The list: the desktop's size first, the fixed sizes, then the custom entry.
    int iDesktopWidth = DisplayInfo::DEFAULT_WIDTH, iDesktopHeight = DisplayInfo::DEFAULT_HEIGHT;
    DisplayInfo::GetPrimaryMonitorSize(iDesktopWidth, iDesktopHeight);
    m_pResolutionList->addItem(
        QString::asprintf("Current desktop resolution (%d x %d)", iDesktopWidth, iDesktopHeight),
        QSize(iDesktopWidth, iDesktopHeight));
    for (const FixedResolution& r : kFixedResolutions)
        m_pResolutionList->addItem(r.sText, QSize(r.iWidth, r.iHeight));
    m_pResolutionList->addItem("Custom resolution", QSize(0, 0));
    m_pResolutionList->setCurrentIndex(0);
    m_iTargetWidth = iDesktopWidth;
    m_iTargetHeight = iDesktopHeight;

    connect(m_pBrowseButton, &QPushButton::clicked, this, &CMorvexDlg::OnBrowse);
    connect(m_pStartButton, &QPushButton::clicked, this, &CMorvexDlg::OnStart);
    connect(m_pStopButton, &QPushButton::clicked, this, &CMorvexDlg::OnStop);
    // "activated" is the user's confirmed choice, also of the entry already selected (so the
    // custom entry can be chosen again).
    connect(m_pResolutionList, qOverload<int>(&QComboBox::activated), this,
            &CMorvexDlg::OnResolutionChosen);

    m_hWindow = WindowMessage::Register(this);
    g_hProgressWindow = m_hWindow;
}

CMorvexDlg::~CMorvexDlg() {
    m_bStartPending = false;
    EndConversion();
    if (g_hProgressWindow.load() == m_hWindow)
        g_hProgressWindow = 0;
    WindowMessage::Unregister(m_hWindow);
    ReapRetiredCores();
    // A core still stuck now is let go: deleting it would pull its objects from under its
    // thread, and the process ends without tearing down what it uses.
    for (std::unique_ptr<ConverterCore>& oCore : m_vRetiredCores) {
        LOG_WRITE("CMorvexDlg::~CMorvexDlg", 2, "a conversion thread still runs at exit");
        (void)oCore.release();
    }
}

void CMorvexDlg::OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t /*lParam*/) {
    const int iValue = static_cast<int>(wParam);
    const int iConversion = m_iEndedConversions.load();
    if (iMessage == ConverterCore::WM_CONVERSION_PROGRESS) {
        QMetaObject::invokeMethod(
            this,
            [this, iValue, iConversion] {
                if (iConversion == m_iEndedConversions.load())
                    OnProgress(iValue);
            },
            Qt::QueuedConnection);
    } else if (iMessage == ConverterCore::WM_CONVERSION_FAILED) {
        QMetaObject::invokeMethod(
            this,
            [this, iValue, iConversion] {
                if (iConversion == m_iEndedConversions.load())
                    OnConversionFailed(iValue);
            },
            Qt::QueuedConnection);
    }
}

void CMorvexDlg::OnBrowse() {
    QString sFile = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                 "Record File(*.exe,*.rec) (*.exe *.rec)");
    if (!sFile.isEmpty())
        m_pPathEdit->setText(sFile);
}

void CMorvexDlg::OnResolutionChosen(int iIndex) {
    if (iIndex < 0 || iIndex >= m_pResolutionList->count())
        return;
    if (iIndex != CUSTOM_RESOLUTION_INDEX) {
        QSize uSize = m_pResolutionList->itemData(iIndex).toSize();
        m_iTargetWidth = uSize.width();
        m_iTargetHeight = uSize.height();
        return;
    }
    m_iTargetWidth = 0;
    m_iTargetHeight = 0;
    delete m_pCustomDialog;
    m_pCustomDialog = new CustomResolutionDialog(&m_iTargetWidth, &m_iTargetHeight, this);
    connect(m_pCustomDialog, &QDialog::finished, this, [this](int iResult) {
        if (iResult == QDialog::Accepted) {
            m_pResolutionList->setItemText(
                CUSTOM_RESOLUTION_INDEX,
                QString::asprintf("Custom resolution (%d x %d)", m_iTargetWidth, m_iTargetHeight));
            m_pResolutionList->setItemData(CUSTOM_RESOLUTION_INDEX, QSize(m_iTargetWidth, m_iTargetHeight));
            m_pResolutionList->setCurrentIndex(CUSTOM_RESOLUTION_INDEX);
        }
    });
    m_pCustomDialog->open();
}

void CMorvexDlg::OnStart() {
    if (m_pPathEdit->text().isEmpty())
        return;
    // The last conversion's 100 % gives way at once.
    m_pFinishedTimer->stop();
    m_pProgressBar->hide();
    m_pPercentage->hide();
    m_pPercentage->clear();
    m_pStartButton->setEnabled(false);
    m_pStartButton->hide();
    m_pStopButton->setEnabled(true);
    m_pStopButton->show();
    m_pLoading->setText("Loading...");
    m_pLoading->show();
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    EndConversion();
    const QByteArray sPath = m_pPathEdit->text().toUtf8();
    if (static_cast<size_t>(sPath.size()) >= MAX_PATH_BYTES) {
        // A cut path would name another file (or none): say why nothing starts.
        LOG_WRITE("CMorvexDlg::OnStart", 2, "the path is %lld bytes long", static_cast<long long>(sPath.size()));
        ReturnToIdle();
        m_pLoading->setText(ConversionFailureText(ConversionFailure::PATH_TOO_LONG));
        m_pLoading->show();
        return;
    }
    m_sPendingPath = sPath.toStdString();
    m_iPendingWidth = m_iTargetWidth;
    m_iPendingHeight = m_iTargetHeight;
    m_bStartPending = true;
    ReapRetiredCores();
}

void CMorvexDlg::StartCore() {
    m_bStartPending = false;
    m_oConverterCore = m_fMakeCore ? m_fMakeCore(m_iPendingWidth, m_iPendingHeight, m_sPendingPath)
                                   : std::make_unique<ConverterCore>(m_iPendingWidth, m_iPendingHeight, m_sPendingPath);
    if (!m_oConverterCore->Start()) {
        LOG_WRITE("CMorvexDlg::OnStart", 3, "the conversion thread cannot start");
        ReturnToIdle();
        EndConversion();
    }
}

void CMorvexDlg::ReapRetiredCores() {
    for (auto it = m_vRetiredCores.begin(); it != m_vRetiredCores.end();) {
        if ((*it)->IsRunning()) {
            ++it;
            continue;
        }
        // Run has returned; the thread only signals its end now, so the join is immediate.
        (*it)->Join();
        it = m_vRetiredCores.erase(it);
    }
    if (m_vRetiredCores.empty()) {
        m_pRetiredTimer->stop();
        if (m_bStartPending)
            StartCore();
    } else if (!m_pRetiredTimer->isActive()) {
        m_pRetiredTimer->start();
    }
}

void CMorvexDlg::ReturnToIdle() {
    m_pFinishedTimer->stop();
    m_pProgressBar->hide();
    m_pLoading->hide();
    m_pStopButton->setEnabled(false);
    m_pStopButton->hide();
    m_pStartButton->setEnabled(true);
    m_pStartButton->show();
    m_pPercentage->hide();
    m_pPercentage->clear();
}

void CMorvexDlg::EndConversion() {
    if (!m_oConverterCore)
        return;
    // Bounded: the dialog answers within a second whatever the core is doing.
    m_oConverterCore->Stop();
    if (m_oConverterCore->IsRunning()) {
        m_oConverterCore->Silence();
        m_vRetiredCores.push_back(std::move(m_oConverterCore));
        if (!m_pRetiredTimer->isActive())
            m_pRetiredTimer->start();
    } else {
        m_oConverterCore->Join();
        m_oConverterCore.reset();
    }
    // The core's thread has ended or was silenced: nothing it posted from here on can be new.
    ++m_iEndedConversions;
}

void CMorvexDlg::OnStop() {
    m_bStartPending = false;
    ReturnToIdle();
    EndConversion();
}

void CMorvexDlg::OnProgress(int iPercent) {
    // A message of a conversion that already ended (the last one after "Stop") is old news.
    if (!m_oConverterCore)
        return;
    if (m_pLoading->isVisible())
        m_pLoading->hide();
    if (m_pProgressBar->isHidden())
        m_pProgressBar->show();
    if (m_pPercentage->isHidden())
        m_pPercentage->show();
    m_pProgressBar->setValue(iPercent);
    m_pPercentage->setText(QString::asprintf("%d%%", iPercent));
    if (iPercent >= 100) {
        // The core posts 100 only once the MP4 is finished and closed. The dialog is ready for
        // the next conversion at once; the bar and "100%" stay in view a moment so the user
        // sees the end, then the dialog is idle.
        EndConversion();
        m_pStopButton->setEnabled(false);
        m_pStopButton->hide();
        m_pStartButton->setEnabled(true);
        m_pStartButton->show();
        m_pFinishedTimer->start();
    }
}

void CMorvexDlg::OnConversionFailed(int iFailure) {
    if (!m_oConverterCore)
        return;
    ReturnToIdle();
    EndConversion();
    // The reason stays where "Loading..." was until the next "Start".
    m_pLoading->setText(ConversionFailureText(static_cast<ConversionFailure>(iFailure)));
    m_pLoading->show();
}

void CMorvexDlg::closeEvent(QCloseEvent* pEvent) {
    // A conversion still running is stopped so that it finishes its MP4 before we go.
    m_bStartPending = false;
    EndConversion();
    QDialog::closeEvent(pEvent);
}

void CMorvexDlg::reject() {
    m_bStartPending = false;
    EndConversion();
    QDialog::reject();
}
