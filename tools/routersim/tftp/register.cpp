// --tftp: the boot loader's TFTP server (recovery mode).
#include "tools/routersim/tftp/tftp_options.h"

namespace fw::sim {
namespace {

class TftpKind : public ComponentKind {
  public:
    std::string name() const override { return "tftp"; }
    std::string help() const override { return TftpHelp(); }
    bool option(const std::string& key, const std::string& value, std::string* error) override {
        return ParseTftpOption(key, value, &options_, error);
    }
    std::unique_ptr<Component> create(const RouterConfig& router) override {
        return std::make_unique<TftpSim>(router, options_);
    }

  private:
    TftpSimOptions options_;
};

static Registration<TftpKind> r;

}  // namespace
}  // namespace fw::sim
