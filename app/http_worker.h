// The thread that runs an HTTP job (an upgrade or a ROM read), so the window
// stays responsive while it waits on the network. It reads only the copies
// it was started with; a stop request after it has finished is harmless.
#pragma once

#include <QThread>
#include <functional>

namespace fw {

class HttpWorker : public QThread {
  public:
    explicit HttpWorker(std::function<void()> body) : body_(std::move(body)) {}

  protected:
    void run() override { body_(); }

  private:
    std::function<void()> body_;
};

}  // namespace fw
