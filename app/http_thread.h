// The worker that runs the HTTP upload, so the window stays responsive while
// the images go out. It is owned by the main window: a stop request after
// it has finished is harmless.
#pragma once

#include <QThread>
#include <functional>

namespace fw {

class THTTPThread : public QThread {
  public:
    explicit THTTPThread(std::function<void()> body) : body_(std::move(body)) {}

  protected:
    void run() override { body_(); }

  private:
    std::function<void()> body_;
};

}  // namespace fw
