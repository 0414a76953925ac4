// The station's window: the running count of routers done and failed, the
// last routers' outcomes (newest first) and Stop. Closing it stops too.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QListWidget;

namespace fw {

class StationWindow : public QWidget {
  public:
    explicit StationWindow(std::function<void()> stop, QWidget* parent = nullptr);

    // One line of the station; `done` and `failed` as they stand after it.
    void add(const std::string& line, int done, int failed);
    static constexpr int kLastRouters = 20;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> stop_;
    QLabel* count_;
    QListWidget* last_;
};

}  // namespace fw
