#include "discovery/search_window.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

#include "discovery/device_list.h"
#include "platform/qt/modal_wait.h"
#include "platform/qt/window_look.h"

namespace fw {

SearchWindow::SearchWindow(IcmpEcho& echo, Automation& automation, QWidget* owner, ProbePorts ports)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      automation_(automation),
      echo_(echo),
      search_(devices, settings, echo, ports) {
    setWindowTitle("Searching for installed device(s)...");
    setModal(true);

    // The desktop's font, larger and bold; the window takes the size its
    // texts need.
    QFont bold = font();
    bold.setPointSizeF(bold.pointSizeF() * 4 / 3);
    bold.setBold(true);
    GroupBox1 = new QGroupBox(this);
    Label1 = new QLabel("Searching for installed device(s)", GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setFont(bold);
    Label2 = new QLabel("Please Wait ...", GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setFont(bold);
    auto* texts = new QVBoxLayout(GroupBox1);
    texts->addWidget(Label1);
    texts->addWidget(Label2);

    GroupBox2 = new QGroupBox(this);
    ProgressBar1 = new QProgressBar(GroupBox2);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    (new QVBoxLayout(GroupBox2))->addWidget(ProgressBar1);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 4);
    rows->setSpacing(4);
    rows->setSizeConstraint(QLayout::SetFixedSize);
    rows->addWidget(GroupBox1);
    rows->addWidget(GroupBox2);
    GroupBox1->setMinimumWidth(292);

    searchStart = new QTimer(this);
    searchStart->setInterval(20);
    connect(searchStart, &QTimer::timeout, this, &SearchWindow::startSearchOnce);

    // The windows keep repainting through a search; the user's input waits
    // until it is over, as the search is modal.
    search_.setWaiter([](int ms) { WaitRepainting(ms); });
    search_.setBetweenWaits(PaintPending);
    search_.setProgress(
        [this](int by) {
            ProgressBar1->setValue(std::min(ProgressBar1->value() + by, ProgressBar1->maximum()));
        },
        [this] { ProgressBar1->setValue(ProgressBar1->maximum()); });
}

void SearchWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    prepareSearch();
}

void SearchWindow::prepareSearch() {
    ClearDevices();
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    // The search holds the thread: it starts once the window is on screen.
    AfterFirstPaint(this, [timer = QPointer<QTimer>(searchStart)] {
        if (timer) timer->start();
    });
}

void SearchWindow::startSearchOnce() {
    // Stopped first: the search's waits run the event loop. The window is
    // drawn before the search starts.
    searchStart->stop();
    QCoreApplication::processEvents();
    ClearDevices();
    Search(kBroadcastAddress);
    accept();
}

void SearchWindow::FillDeviceList(QComboBox* box, StatusLine& status, int listDetail) {
    const QSignalBlocker quiet(box);  // the caller runs Select once, after the fill
    box->clear();
    for (int i = 0; i < devices.DeviceCount; ++i)
        box->addItem(QString::fromUtf8(DeviceItemText(devices.row(i), listDetail).c_str()));
    box->model()->sort(0);
    status.setText(DeviceCountText(devices.DeviceCount));
    for (int i = 0; i < box->count(); ++i) {
        const std::string item = box->itemText(i).toStdString();
        // The list is sorted: the row is the one whose item this is.
        for (int r = 0; r < devices.DeviceCount; ++r) {
            const DeviceEntry& row = devices.row(r);
            if (DeviceItemText(row, listDetail) != item) continue;
            automation_.device(
                item, {row.Address, row.Module, row.Description, DeviceKindText(row.Status)});
            break;
        }
    }
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    box->setEditText(box->count() > 0 ? box->itemText(0) : QString());
    // The address leads the text: show it, not the end of a long item.
    if (box->lineEdit()) box->lineEdit()->setCursorPosition(0);
    // Detailed items are long: the list opens as wide as its widest item.
    box->view()->setTextElideMode(Qt::ElideNone);
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth() +
                                 box->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

}  // namespace fw
