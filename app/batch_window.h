// "Upgrade several...": the routers the search found, checked ones upgraded
// by runs of their own (BatchRunner), a number of them at once, none
// started after a number of failures. One row per router shows its run's
// phase, progress, outcome and advice. The window never waits on a run:
// every child speaks through Qt's events.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/batch_candidates.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace fw {

class BatchRunner;

class BatchWindow : public QWidget {
    Q_OBJECT
  public:
    // `program`: this program's path, which each router's run starts.
    // `options`: what every run takes before its put (--interface, --confirm).
    BatchWindow(std::string program, std::vector<std::string> options, QWidget* parent = nullptr);
    ~BatchWindow() override;

    // The routers offered, all checked that have an image.
    void setCandidates(std::vector<BatchCandidate> candidates);
    void setPassword(const QString& password);

    void startClicked();
    void cancelClicked();
    bool running() const;

    // The columns of the router list.
    enum Column { Router, RomId, Description, Image, Phase, Progress, Outcome, Advice };
    QTreeWidget* routerList() const { return list_; }
    QSpinBox* atOnceBox() const { return atOnce_; }
    QSpinBox* maxFailBox() const { return maxFail_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* summaryLabel() const { return summary_; }
    // The batch in hand, or null before Start.
    BatchRunner* runner() const { return runner_.get(); }

  signals:
    void batchFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showRow(int batchRow);
    void finish();

    std::string program_;
    std::vector<std::string> options_;
    std::vector<BatchCandidate> candidates_;
    std::vector<int> listRowOf_;  // a batch row's row in the list
    std::unique_ptr<BatchRunner> runner_;
    bool closeWhenDone_ = false;

    QTreeWidget* list_;
    QLineEdit* password_;
    QSpinBox* atOnce_;
    QSpinBox* maxFail_;
    QPushButton* start_;
    QPushButton* cancel_;
    QPushButton* close_;
    QLabel* summary_;
};

}  // namespace fw
