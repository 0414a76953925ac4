// routersim [router options] --<component> [--<component>-<key>=<value>]...
// Serves until SIGINT or SIGTERM; prints "routersim: ready" once every
// component listens.
//
// The options are read by hand, not by getopt_long: each component brings its
// own "--<name>-<key>" family, which only the component knows how to check.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "tools/routersim/sim.h"

namespace fw::sim {

// A function-local static, so the vector exists on first call even when another file's static
// initializer is the caller. Its order is the order kinds were added, which sets both the listing
// in Usage and which kind ComponentOption tries first.
std::vector<ComponentKind*>& ComponentKinds() {
    static std::vector<ComponentKind*> kinds;
    return kinds;
}

}  // namespace fw::sim

namespace {

using namespace fw::sim;

void Usage(std::ostream& out) {
    out << "usage: routersim [options]\n"
           "Plays one router for fwupgrade's tests. Run it only on loopback or inside the\n"
           "lab's private network namespaces (tests/lab), never on a real network.\n\n"
           "Router options:\n"
           "  --address=A       address every component binds (default 127.0.0.1)\n"
           "  --module=M        ROM ID / module name (default ZEPH0001)\n"
           "  --description=D   description text (default \"Simulated router\")\n"
           "  --password=P      web and FTP password (default admin)\n"
           "  --mode=normal|old|recovery   firmware state (default normal)\n"
           "  --record-dir=DIR  keep what the router receives in DIR (an existing folder\n"
           "                    this process can write)\n"
           "  --reboot=new|old|never|reject\n"
           "                    after an accepted HTTP or FTP upgrade the router goes silent\n"
           "                    (search, web and FTP) and comes back with the new firmware's\n"
           "                    description, with its old one, or never; reject: it refuses\n"
           "                    the image after the whole upload and does not reboot\n"
           "  --reboot-silence=SECONDS  how long the reboot lasts (default 0; decimals allowed)\n"
           "  --reboot-description=D    the description after the reboot (default: the text\n"
           "                    after the first FWVERSION= in the uploaded image, up to a\n"
           "                    control byte, at most 64 bytes; else the old description)\n"
           "  --start-after=SECONDS  powered on only this long after start: until then\n"
           "                    every component hears and answers nothing (the search's\n"
           "                    requests are still noted in the records)\n"
           "  --recovery-again=SECONDS  a router in --mode=recovery falls back into recovery\n"
           "                    mode this long after each reboot request, as one power-cycled\n"
           "                    with its reset button held (a bench that repairs routers)\n"
           "  --reboot-echo     silence ICMP echo too, through this network namespace's\n"
           "                    icmp_echo_ignore_all (only in a namespace of its own: the lab)\n"
           "  --help, -h        this text\n"
           "  --version, -V     the version\n\n"
           "Components (each enabled by its own option):\n";
    // Each kind's help lines come already indented and print right under its "--<name>" line.
    for (ComponentKind* k : ComponentKinds()) out << "  --" << k->name() << "\n" << k->help();
}

// A record folder that cannot take files would lose every record silently.
bool WritableFolder(const std::string& dir, std::string* why) {
    // stat follows symbolic links, so a link to a folder passes as a folder.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a folder";
        return false;
    }
    // Creating a file in a folder needs both write and search permission there; access checks them
    // with the process's real user and group IDs.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// Seconds from 0 to 3600, decimals allowed; false with `error` set.
bool Seconds(const std::string& value, std::chrono::milliseconds* out, std::string* error) {
    char* end = nullptr;
    // strtod also takes forms such as "1e2" and leading blanks. Below, the fraction of a
    // millisecond is dropped: "0.0015" gives 1 ms and "3600" gives 3600000 ms.
    const double seconds = std::strtod(value.c_str(), &end);
    // The empty check is needed because on "" strtod leaves `end` at the start, which already
    // points at the terminating NUL. The range test is negated so that a NaN, for which every
    // comparison is false, is refused too.
    if (value.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 3600)) {
        *error = "expects seconds from 0 to 3600";
        return false;
    }
    *out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return true;
}

// --start-after and --recovery-again: when the router is on, and whether it
// falls back into recovery mode after each reboot.
struct PowerPlan {
    std::chrono::milliseconds startAfter{0};
    // Seconds never yields a negative value, so only this default means "never".
    std::chrono::milliseconds recoveryAgain{-1};  // negative: never

    bool Apply(RouterConfig& router, std::string* error) const {
        // Checked here rather than while parsing, because --mode may come after --recovery-again
        // on the command line.
        if (recoveryAgain.count() >= 0 && router.mode != "recovery") {
            *error = "--recovery-again is for a router in --mode=recovery";
            return false;
        }
        if (recoveryAgain.count() >= 0) router.state->RecoveryAgainAfter(recoveryAgain);
        // Called even when --start-after was not given, with a zero delay.
        router.state->PowerOnAfter(startAfter);
        return true;
    }
};

// One "--reboot[-<key>]" option into `plan`; false with `error` set.
bool RebootOption(const std::string& key, const std::string& value, RebootPlan* plan,
                  std::string* error) {
    if (key == "reboot") {
        static const std::pair<const char*, RebootComeback> kinds[] = {
            {"new", RebootComeback::NewFirmware},
            {"old", RebootComeback::OldFirmware},
            {"never", RebootComeback::Never},
            {"reject", RebootComeback::Reject}};
        // On a match the comma expression stores the kind, then returns true.
        for (const auto& [name, kind] : kinds)
            if (value == name) return plan->comeback = kind, true;
        *error = "is new, old, never or reject";
        return false;
    }
    if (key == "reboot-silence") return Seconds(value, &plan->silence, error);
    // Unlike the other reboot keys, this flag refuses any value, so "--reboot-echo=1" is an error.
    if (key == "reboot-echo") {
        if (!value.empty()) {
            *error = "takes no value";
            return false;
        }
        plan->echo = true;
        return true;
    }
    if (key == "reboot-description") {
        // Taken verbatim; an empty value keeps the fallback to the image's marker or the old
        // description.
        plan->description = value;
        return true;
    }
    *error = "unknown option";
    return false;
}

// The only thing the handler touches; volatile sig_atomic_t is the type a handler may write and
// main's loop may then read.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) {
    g_stop = 1;
}

// What the command line asks for.
struct Arguments {
    RouterConfig router;
    // Empty until a "--reboot" or "--reboot-<key>" option is seen.
    std::optional<RebootPlan> reboot;  // only when asked for
    PowerPlan power;
    // One entry for each time "--<name>" appears, in command-line order.
    std::vector<ComponentKind*> enabled;
};

// A "--<component>[-<key>]" option: false when no component knows `key`;
// `error` is set when the one that knows it refused it.
bool ComponentOption(const std::string& key, const std::string& value,
                     std::vector<ComponentKind*>* enabled, std::string* error) {
    // Kinds are tried in registration order, and the first match decides.
    for (ComponentKind* k : ComponentKinds()) {
        const std::string n = k->name();
        // "--<name>" enables the kind and ignores any value, so "--http=1" enables it too;
        // appearing twice adds it twice.
        if (key == n) {
            enabled->push_back(k);
            return true;
        }
        // rfind from position 0 is a starts-with test. An option reaches its kind whether or not
        // "--<name>" is also given, and it does not enable the component on its own.
        if (key.rfind(n + "-", 0) == 0) {
            // true is returned even when the kind refused the value; the caller tells the two
            // apart by a non-empty `error`, which this line guarantees.
            if (!k->option(key.substr(n.size() + 1), value, error) && error->empty())
                *error = "not understood";
            return true;
        }
    }
    return false;
}

// One "--<key>[=<value>]" of the router's own into `a`; false with `error`
// set. `known` is false for a key that is not the router's.
bool RouterOption(const std::string& key, const std::string& value, Arguments* a, bool* known,
                  std::string* error) {
    *known = true;
    RouterConfig& router = a->router;
    // RouterOption runs before ComponentOption, so a key matched here never reaches a component.
    if (key == "address") {
        router.address = value;
    } else if (key == "module") {
        router.module = value;
    } else if (key == "description") {
        router.description = value;
    } else if (key == "password") {
        router.password = value;
    } else if (key == "mode") {
        // Checked by exact spelling; a refused mode returns through a comma expression that sets
        // `error` and yields false.
        if (value != "normal" && value != "old" && value != "recovery")
            return *error = "--mode is normal, old or recovery", false;
        router.mode = value;
    } else if (key == "reboot" || key.rfind("reboot-", 0) == 0) {
        // Any reboot key creates the plan with its defaults, so "--reboot-silence=2" alone already
        // gives a reboot that comes back with the new firmware.
        if (!a->reboot) a->reboot.emplace();
        if (!RebootOption(key, value, &*a->reboot, error))
            return *error = "--" + key + ": " + *error, false;
    } else if (key == "start-after" || key == "recovery-again") {
        // A reference to the field the key names, so one Seconds call serves both keys.
        auto& delay = key == "start-after" ? a->power.startAfter : a->power.recoveryAgain;
        if (!Seconds(value, &delay, error)) return *error = "--" + key + ": " + *error, false;
    } else if (key == "record-dir") {
        // The folder is tested now, so a bad one stops the program before any component starts.
        if (std::string why; !WritableFolder(value, &why))
            return *error = "--record-dir=" + value + ": " + why, false;
        router.recordDir = value;
    } else {
        *known = false;
    }
    return true;
}

// The command line into `a`: -1 to go on, else the exit status to end with.
int ReadArguments(int argc, char** argv, Arguments* a) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns at once, so arguments after it are not checked.
        if (arg == "--help" || arg == "-h") return Usage(std::cout), 0;
        if (arg == "--version" || arg == "-V")
            return std::cout << "routersim " FWUPGRADE_VERSION "\n", 0;
        // Anything not starting with "--", a lone "-x" included, is refused with the usage text
        // and status 2.
        if (arg.rfind("--", 0) != 0) {
            std::cerr << "routersim: unexpected argument " << arg << "\n";
            return Usage(std::cerr), 2;
        }
        std::string key = arg.substr(2), value;
        // The split is at the first '=': "--http-upg-alert=a=b" gives key "http-upg-alert" and
        // value "a=b"; with no '=' the value stays empty.
        if (auto eq = key.find('='); eq != std::string::npos) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        }
        bool known = false;
        std::string error;
        if (!RouterOption(key, value, a, &known, &error))
            return std::cerr << "routersim: " << error << "\n", 2;
        // A valid router key ends here; any other key falls through to the components.
        if (known) continue;
        if (!ComponentOption(key, value, &a->enabled, &error)) {
            std::cerr << "routersim: unknown option --" << key << "\n";
            return Usage(std::cerr), 2;
        }
        // Reached when a kind claimed the key but refused its value.
        if (!error.empty()) return std::cerr << "routersim: --" << key << ": " << error << "\n", 2;
    }
    // Router options alone are not enough: at least one component must run.
    if (a->enabled.empty()) {
        std::cerr << "routersim: no component enabled\n";
        return Usage(std::cerr), 2;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    // ReadArguments returns -1 to go on, and otherwise the exit status, 0 for help or version.
    if (const int status = ReadArguments(argc, argv, &a); status >= 0) return status;
    RouterConfig& router = a.router;
    const std::optional<RebootPlan>& reboot = a.reboot;
    const PowerPlan& power = a.power;
    const std::vector<ComponentKind*>& enabled = a.enabled;

    // Built before any component is created, so every component's copy of `router` points at this
    // one play.
    if (reboot) router.reboot = std::make_shared<RebootPlay>(*reboot);
    // Runs after all parsing, so the order of the options on the command line does not matter.
    if (std::string error; !power.Apply(router, &error))
        return std::cerr << "routersim: " << error << "\n", 2;

    // Zero-initialized: no flags (so no SA_RESTART) and no extra signals blocked while the handler
    // runs.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a socket the client has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<Component>> running;
    for (ComponentKind* k : enabled) {
        // Components are created and started one at a time, in the order they were enabled.
        auto c = k->create(router);
        std::string error;
        if (!c->start(&error)) {
            std::cerr << "routersim: " << k->name() << ": " << error << "\n";
            // The failed component is not in `running`; the ones already started are stopped
            // first, and the failed one is destroyed by its unique_ptr at return.
            for (auto& r : running) r->stop();
            return 1;
        }
        running.push_back(std::move(c));
    }
    // std::endl flushes, so a test reading stdout through a pipe sees the line as soon as every
    // component listens.
    std::cout << "routersim: ready" << std::endl;
    while (!g_stop) pause();
    // pause above returns after any caught signal and the loop checks g_stop again, so this runs
    // only once SIGINT or SIGTERM has set it; components stop in start order and are destroyed
    // when `running` goes out of scope.
    for (auto& r : running) r->stop();
    return 0;
}
