// routersim: the router side of every protocol fwupgrade speaks, for tests
// and for trying the program in the lab. Each protocol is one Component that
// a test can also run in-process; the executable starts the ones asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::sim {

// What every component of one simulated router shares.
struct RouterConfig {
    std::string address = "127.0.0.1";  // every component binds this address
    std::string module = "ZEPH0001";    // the router's ROM ID
    std::string description = "Simulated router";
    std::string password = "admin";
    std::string mode = "normal";  // normal | old (old firmware) | recovery
    std::string recordDir;        // where components keep what they received; "" = keep nothing
};

class Component {
public:
    virtual ~Component() = default;
    // Opens its sockets and starts serving on a thread of its own.
    // False (with the reason) when it cannot.
    virtual bool start(std::string* error) = 0;
    // Stops serving and closes its sockets; safe to call twice.
    virtual void stop() = 0;
};

// How the executable learns about a component: enabled by "--<name>", tuned
// by "--<name>-<key>[=<value>]" options.
class ComponentKind {
public:
    virtual ~ComponentKind() = default;
    virtual std::string name() const = 0;
    // Lines for --help, each "  --<name>-<key>=...  what it does".
    virtual std::string help() const = 0;
    // `key` is the text after "--<name>-"; false with `error` set when the
    // option or its value is not understood.
    virtual bool option(const std::string& key, const std::string& value, std::string* error) = 0;
    virtual std::unique_ptr<Component> create(const RouterConfig& router) = 0;
};

std::vector<ComponentKind*>& ComponentKinds();

// A component's register.cpp holds `static Registration<MyKind> r;`.
template <typename Kind>
struct Registration {
    Registration() { ComponentKinds().push_back(&kind); }
    Kind kind;
};

}  // namespace fw::sim
