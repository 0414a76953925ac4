/*
 * Builds the station's window from a large count label, a list of recent lines and a Stop button.
 * add() updates the label and the list; Stop and closing the window both call the same stop
 * callback.
 */
#include "app/station_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace fw {

namespace {
QString CountText(int done, int failed) {
    return QString("Done %1, failed %2").arg(done).arg(failed);
}
}  // namespace

StationWindow::StationWindow(std::function<void()> stop, QWidget* parent)
    : QWidget(parent), stop_(std::move(stop)) {
    setObjectName("StationWindow");
    setWindowTitle("Firmware Upgrade station");
    auto* layout = new QVBoxLayout(this);
    count_ = new QLabel(CountText(0, 0), this);
    count_->setObjectName("StationCount");
    QFont big = count_->font();
    // Doubles the font's point size so the count stands out; for example, 9 pt becomes 18 pt.
    big.setPointSize(big.pointSize() * 2);
    count_->setFont(big);
    last_ = new QListWidget(this);
    last_->setObjectName("StationLastRouters");
    auto* stopButton = new QPushButton("Stop", this);
    stopButton->setObjectName("StationStop");
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (stop_) stop_();
    });
    layout->addWidget(count_);
    layout->addWidget(last_);
    layout->addWidget(stopButton);
    resize(520, 360);
}

void StationWindow::add(const std::string& line, int done, int failed) {
    count_->setText(CountText(done, failed));
    last_->insertItem(0, QString::fromStdString(line));
    while (last_->count() > kLastRouters) delete last_->takeItem(last_->count() - 1);
}

// The window closes at once. The callback only asks the station to stop, and the station ends the
// program later.
void StationWindow::closeEvent(QCloseEvent* event) {
    // The station ends the program once a run under way has ended.
    if (stop_) stop_();
    event->accept();
}

}  // namespace fw
