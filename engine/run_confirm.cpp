// --confirm: after an upgrade the router took (and its reboot wait), the run
// waits until the router answers again, looking at it on a worker every few
// seconds, and ends with what came back.
#include "engine/upgrade_run.h"

namespace fw {

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

void UpgradeRun::startConfirm() {
    enter(RunPhase::Confirming);
    const ConfirmSettings& c = settings.Confirm;
    const std::string& address = inHand_.upgradeJob.routerAddress;
    // Only a router that answers again makes the run a success now.
    outcome_.ok = false;
    outcome_.confirmation = ConfirmRecord{};
    outcome_.confirmation.asked = true;
    outcome_.confirmation.expect = c.expect;
    ReturnWatchSettings s;
    s.bound = std::chrono::seconds(c.seconds);
    s.interval = std::chrono::milliseconds(c.intervalMs);
    s.expect = c.expect;
    // A router upgraded over the web (or FTP, which old web firmware asks
    // for) is back when its web server answers too; one recovered over TFTP
    // is back when it answers the search and the echo.
    s.web = outcome_.method != "TFTP";
    host_.log().append("Waiting up to " + std::to_string(c.seconds) + " s for " + address +
                       " to answer again" + (c.expect.empty() ? "" : " with " + Quoted(c.expect)));
    host_.status().setText("Waiting for " + address + " to answer again...");
    watch_ = std::make_unique<ReturnWatch>(s, [this] { startLook(); });
    connect(watch_.get(), &ReturnWatch::waiting, this, [this, address](int elapsed, int bound) {
        const std::string text = "Waiting for " + address +
                                 " to answer again: " + std::to_string(elapsed) + " of " +
                                 std::to_string(bound) + " s";
        host_.log().append(text);
        host_.status().setText(text);
    });
    connect(watch_.get(), &ReturnWatch::finished, this,
            [this](const ReturnVerdict& v) { confirmEnded(v); });
    watch_->start();
}

void UpgradeRun::startLook() {
    if (!jobs_.looks) {
        watch_->looked(ReturnLook{});  // nobody looks: nothing answers
        return;
    }
    ReturnLookTarget target;
    target.address = inHand_.upgradeJob.routerAddress;
    target.password = inHand_.upgradeJob.password;
    target.web = outcome_.method != "TFTP";
    target.webPort = settings.WebPort;
    const uint64_t job = nextJob();
    jobs_.looks->start(target, [this, job](const ReturnLook& look) {
        RunEvent e(Transport::Look, job, {});
        e.look = look;
        QMetaObject::invokeMethod(
            this, [this, e] { handle(e); }, Qt::QueuedConnection);
    });
}

void UpgradeRun::confirmEnded(const ReturnVerdict& v) {
    const std::string expect = outcome_.confirmation.expect;
    ApplyReturnVerdict(v, &outcome_);
    outcome_.confirmation.expect = expect;
    host_.log().append(v.reason);
    host_.status().setText(v.reason);
    if (!outcome_.ok) host_.progress().showFailure();
    complete();
}

}  // namespace fw
