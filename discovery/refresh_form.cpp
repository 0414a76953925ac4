/*
 * A fixed-size modal dialog that runs one broadcast search while it is shown and closes when the
 * search ends. Showing it clears the device table, resets the bar and starts a 20 ms timer, so the
 * search begins only after the dialog is up. The search's progress callbacks move the bar, and its
 * waits keep repainting. FillDeviceList then lists the table's devices in a combo box, puts the
 * count on the status line and passes each device to automation.
 */
#include "discovery/refresh_form.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTimer>

#include "discovery/device_list.h"
#include "platform/qt/modal_wait.h"

namespace fw {

TRefreshForm::TRefreshForm(IcmpEcho& echo, Automation& automation, QWidget* owner, ProbePorts ports)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      automation_(automation),
      echo_(echo),
      search_(devices, settings, echo, ports) {
    setWindowTitle("Searching for installed device(s)...");
    setModal(true);
    setFixedSize(300, 107);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(4, 2, 292, 62);
    QFont bold("Times New Roman");
    bold.setPixelSize(16);
    bold.setBold(true);
    Label1 = new QLabel("Searching for installed device(s)", GroupBox1);
    Label1->setFont(bold);
    Label1->setGeometry(8, 8, 276, 22);
    Label2 = new QLabel("Please Wait ...", GroupBox1);
    Label2->setFont(bold);
    Label2->setGeometry(8, 34, 276, 22);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setGeometry(4, 68, 292, 34);
    ProgressBar1 = new QProgressBar(GroupBox2);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(8, 8, 276, 18);

    Timer1 = new QTimer(this);
    Timer1->setInterval(20);
    connect(Timer1, &QTimer::timeout, this, &TRefreshForm::Timer1Timer);

    // The windows keep repainting through a search; the user's input waits
    // until it is over, as the search is modal.
    search_.setWaiter([](int ms) { WaitRepainting(ms); });
    search_.setProgress(
        [this](int by) {
            // Each step adds `by`, clamped at the maximum: at 98 a step of 2 gives 100, and at 100
            // the bar stays at 100.
            ProgressBar1->setValue(std::min(ProgressBar1->value() + by, ProgressBar1->maximum()));
        },
        [this] { ProgressBar1->setValue(ProgressBar1->maximum()); });
}

void TRefreshForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TRefreshForm::FormActivate() {
    ClearDevices();
    // Runs on every show, so a second exec starts again from an empty table and an empty bar.
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    Timer1->start();
}

void TRefreshForm::Timer1Timer() {
    // Stopped first: the search's waits run the event loop. The window is
    // drawn before the search starts.
    Timer1->stop();
    QCoreApplication::processEvents();
    ClearDevices();
    Search(kBroadcastAddress);
    // accept ends exec, so the caller's modal wait returns only once the whole search is done.
    accept();
}

void TRefreshForm::FillDeviceList(QComboBox* box, StatusLine& status, int listDetail) {
    const QSignalBlocker quiet(box);  // the caller runs Select once, after the fill
    box->clear();
    for (int i = 0; i < devices.DeviceCount; ++i)
        box->addItem(QString::fromUtf8(DeviceItemText(devices.row(i), listDetail).c_str()));
    // Sorting column 0 orders the items by their text, so index 0 afterwards is the first item in
    // text order, not the first device found.
    box->model()->sort(0);
    status.setText(DeviceCountText(devices.DeviceCount));
    // Automation gets the texts in the sorted order.
    for (int i = 0; i < box->count(); ++i) automation_.device(box->itemText(i).toStdString());
    // An empty list leaves no current item and an empty edit text.
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    box->setEditText(box->count() > 0 ? box->itemText(0) : QString());
}

}  // namespace fw
