// The search window: shown modally while a broadcast search runs, it owns
// the device table that the main window lists.
#pragma once

#include <QDialog>

#include "discovery/router_search.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QTimer;

namespace fw {

class SearchWindow : public QDialog, public RouterSearch {
    Q_OBJECT
  public:
    SearchWindow(IcmpEcho& echo, Automation& automation, QWidget* owner = nullptr,
                 ProbePorts ports = {});

    // Shown modally while the search runs.
    void SearchAll() override { exec(); }

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QGroupBox* GroupBox2;
    QProgressBar* ProgressBar1;
    QTimer* searchStart;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void prepareSearch();
    void startSearchOnce();
};

}  // namespace fw
