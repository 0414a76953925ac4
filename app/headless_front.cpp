#include "app/headless_front.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include "app/session.h"

namespace fw {

HeadlessFront::HeadlessFront(Automation& automation)
    : log_(std::make_unique<QtLogPane>(nullptr, automation)),
      status_(std::make_unique<QtStatusLine>(nullptr, automation)),
      progress_(std::make_unique<QtProgressBar>(nullptr, &automation)),
      boxes_(std::make_unique<QtDialogs>(nullptr, automation)) {}

HeadlessFront::~HeadlessFront() = default;

void HeadlessFront::open() {
    open_ = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        if (session_ && open_) session_->activate();
    });
}

// As the window's controls: a new text is a change, the same text is not.
void HeadlessFront::setRouterText(const std::string& text) {
    if (text == router_) return;
    router_ = text;
    if (session_) session_->selectRouter();
}

void HeadlessFront::setPassword(const std::string& text) {
    if (text == password_) return;
    password_ = text;
    if (session_) session_->passwordChanged();
}

void HeadlessFront::listRouters(const std::vector<std::string>& items) {
    items_ = items;
    router_ = items_.empty() ? std::string() : items_.front();
}

void HeadlessFront::closeFront() {
    if (!open_ || (session_ && !session_->closing())) return;
    open_ = false;
    // As the last window closing: the loop ends once control is back in it.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
}

}  // namespace fw
