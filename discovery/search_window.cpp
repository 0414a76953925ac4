/*
 * The modal dialog form of RouterSearch. exec shows it; the show event clears the table and resets
 * the bar; the search starts from a timer only after the first paint, and accept then closes the
 * dialog. The layout sizes the window from a bold, enlarged desktop font, not from fixed geometry.
 */
#include "discovery/search_window.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include "platform/qt/window_look.h"

namespace fw {

SearchWindow::SearchWindow(IcmpEcho& echo, Automation& automation, QWidget* owner, ProbePorts ports)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      RouterSearch(echo, automation, ports) {
    setWindowTitle("Searching for installed device(s)...");
    setModal(true);

    // The desktop's font, larger and bold; the window takes the size its
    // texts need.
    QFont bold = font();
    // Four thirds of the desktop point size: a 9 pt font becomes 12 pt.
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
    // The window takes the layout's size hint as its fixed size, so it follows the texts and
    // cannot be resized.
    rows->setSizeConstraint(QLayout::SetFixedSize);
    rows->addWidget(GroupBox1);
    rows->addWidget(GroupBox2);
    // A lower bound on the width, whatever the label texts need.
    GroupBox1->setMinimumWidth(292);

    searchStart = new QTimer(this);
    searchStart->setInterval(20);
    connect(searchStart, &QTimer::timeout, this, &SearchWindow::startSearchOnce);

    // Each datagram read moves the bar by the given step, clamped at the maximum; fill sets the
    // bar full.
    probes().setProgress(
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
    // The base version is named explicitly: SearchAll is overridden here to exec this dialog, so a
    // virtual call would show the dialog again instead of searching.
    RouterSearch::SearchAll();
    accept();
}

}  // namespace fw
