// --discovery: the router's search responders.
#include "tools/routersim/discovery/discovery_options.h"

namespace fw::sim {
namespace {

// Registers the discovery component kind: each option is parsed by ParseDiscoveryOption into one
// options set, and create() builds a DiscoverySim from the router and that set.
class DiscoveryKind : public ComponentKind {
  public:
    std::string name() const override { return "discovery"; }
    std::string help() const override { return DiscoveryHelp(); }
    bool option(const std::string& key, const std::string& value, std::string* error) override {
        return ParseDiscoveryOption(key, value, &options_, error);
    }
    std::unique_ptr<Component> create(const RouterConfig& router) override {
        return std::make_unique<DiscoverySim>(router, options_);
    }

  private:
    // Shared by every create() call, and passed by value, so each component gets its own copy of
    // the options given up to that point.
    DiscoverySimOptions options_;
};

static Registration<DiscoveryKind> r;

}  // namespace
}  // namespace fw::sim
