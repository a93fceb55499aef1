/*
 * Implements the ServiceManagement backends and the process-wide choice between them. shared()
 * returns the innermost ScopedServiceManagement replacement, or else one lazily built
 * ServiceRegistry. ServiceRegistry hands out Service objects that hold only options and a name.
 * Each status, lookup, registration and unregistration re-reads the app bundle and the defaults
 * suite, so separate registries or processes agree through the state file.
 * RecordingServiceManagement's Service reads and consumes its owner's script under the owner's
 * mutex and appends each call to the owner's log.
 */
#include "platform/services/ServiceRegistry.hpp"

#include <cerrno>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/workspace/Workspace.hpp"

namespace pelko::platform {

namespace {

std::mutex sharedMutex;
// Innermost active replacement, null when there is none; each scope restores the value it saw, so
// scopes must end in the reverse order of their creation.
ServiceManagement* sharedOverride = nullptr;

constexpr const char* loginItemsSettingsURL = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

// Text stored for a registration and matched again by status(); any status other than
// requiresApproval maps to "enabled", and registerService passes only enabled.
const char* statusText(AppServiceStatus status) {
    return status == AppServiceStatus::requiresApproval ? "requiresApproval" : "enabled";
}

}  // namespace

Error AppServiceError::make(long code, std::string description) {
    Error e;
    e.domain = appServiceErrorDomain;
    e.code = code;
    e.description = std::move(description);
    return e;
}

// The override is read on each call, but the returned reference stays with the caller, so a scope
// made later does not reach it; without an override a function-local static registry is built on
// the first call.
ServiceManagement& ServiceManagement::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedOverride) return *sharedOverride;
    static Everlasting<ServiceRegistry> production;
    return *production;
}

ScopedServiceManagement::ScopedServiceManagement(ServiceManagement& replacement) {
    std::lock_guard lock(sharedMutex);
    previous_ = sharedOverride;
    sharedOverride = &replacement;
}

ScopedServiceManagement::~ScopedServiceManagement() {
    std::lock_guard lock(sharedMutex);
    sharedOverride = previous_;
}

/// One daemon or login item of the app, looked up at each call.
struct ServiceRegistry::Service final : AppService {
    ServiceRegistryOptions options;
    bool daemon;
    std::string name;

    Service(ServiceRegistryOptions o, bool d, std::string n) : options(std::move(o)), daemon(d), name(std::move(n)) {}

    // Key in the defaults suite: a daemon "x.plist" is stored as "daemon:x.plist", so a daemon and
    // a login item with the same name stay apart.
    std::string stateKey() const { return (daemon ? "daemon:" : "loginItem:") + name; }

    // Empty when the suite cannot be opened: status() then falls back to locate(),
    // registerService() answers serviceUnavailable and unregister() answers jobNotFound.
    std::optional<UserDefaults> state() const { return UserDefaults::suite(options.stateSuite); }

    // Resolved at each call, so when appBundle is unset a main-bundle override made after the
    // service was created still applies.
    std::optional<Bundle> app() const {
        return options.appBundle ? Bundle::open(*options.appBundle) : Bundle::main();
    }

    /// The program to check and register, or the error that keeps it from registering.
    fs::Result<std::string> locate() const {
        auto bundle = app();
        if (!bundle) {
            return AppServiceError::make(AppServiceError::internalFailure,
                                         "This program does not run from inside an app bundle.");
        }
        const auto& root = bundle->bundleURL().path();
        if (daemon) {
            // A name that fails isPlainComponent or lacks the plist extension gets
            // jobPlistNotFound, the same code as a file that cannot be read.
            if (!fs::isPlainComponent(name) || fs::pathExtension(name) != "plist") {
                return AppServiceError::make(AppServiceError::jobPlistNotFound, "No daemon property list “" + name + "”.");
            }
            auto plistPath = root + "/Contents/Library/LaunchDaemons/" + name;
            auto bytes = fs::readFile(plistPath, 1024 * 1024);
            if (!bytes) {
                return AppServiceError::make(AppServiceError::jobPlistNotFound, "No daemon property list “" + name + "”.");
            }
            auto plist = plist::parse(*bytes);
            std::optional<std::string> label, program;
            // An unparsable file leaves both fields empty and so ends in invalidPlist below, not
            // in a separate parse code.
            if (plist) {
                label = (*plist)["Label"].asString();
                program = (*plist)["BundleProgram"].asString();
            }
            // The program must lie inside the app: a relative path without "..".
            if (!label || label->empty() || !program || program->empty() || program->front() == '/' ||
                fs::standardizePath("/" + *program) != "/" + *program) {
                // Label only has to be a non-empty string. Prefixing "/" and standardizing must
                // leave the program path unchanged:
                // "Contents/Library/PrivilegedHelperTools/PelkoHelper" passes, while
                // "../../bin/sh" is refused with invalidPlist, as is any path that starts with
                // "/".
                return AppServiceError::make(AppServiceError::invalidPlist, "The property list “" + name + "” is invalid.");
            }
            auto executable = root + "/" + *program;
            // Only presence and executability are checked here; the signature is checked in
            // registerService, so a modified program still locates and reads as notRegistered
            // rather than notFound.
            if (!fs::isExecutableFile(executable)) {
                return AppServiceError::make(AppServiceError::toolNotValid, "The daemon's program is missing.");
            }
            return executable;
        }
        auto items = fs::listDirectory(root + "/Contents/Library/LoginItems");
        if (items) {
            for (const auto& item : *items) {
                // Entries are matched by the identifier inside each .app, not by folder name; the
                // first match in listing order wins, and a missing folder counts as empty.
                if (fs::pathExtension(item) != "app") continue;
                auto path = root + "/Contents/Library/LoginItems/" + item;
                auto login = Bundle::open(URL::folder(path));
                if (login && login->bundleIdentifier() == name) return path;
            }
        }
        return AppServiceError::make(AppServiceError::jobPlistNotFound,
                                     "No login item “" + name + "” in “" + root + "/Contents/Library/LoginItems”.");
    }

    // A stored entry wins even when the files are gone; only when there is no matching entry does
    // locate() choose between notRegistered and notFound.
    AppServiceStatus status() override {
        auto defaults = state();
        if (defaults) {
            auto entry = defaults->string(stateKey());
            if (entry == "enabled") return AppServiceStatus::enabled;
            if (entry == "requiresApproval") return AppServiceStatus::requiresApproval;
        }
        return locate() ? AppServiceStatus::notRegistered : AppServiceStatus::notFound;
    }

    // Passes locate()'s error on unchanged, so its description equals the one registerService
    // reports for the same lookup failure.
    std::optional<Error> lookupError() override {
        auto program = locate();
        if (program) return std::nullopt;
        return program.error();
    }

    // Checks run in a fixed order: state suite, existing registration, location, signature, then
    // the write. For example, an enabled service whose program was deleted still answers
    // alreadyRegistered.
    fs::Result<void> registerService() override {
        auto defaults = state();
        if (!defaults) return AppServiceError::make(AppServiceError::serviceUnavailable, "No registration state.");
        auto current = status();
        if (current == AppServiceStatus::enabled || current == AppServiceStatus::requiresApproval) {
            return AppServiceError::make(AppServiceError::alreadyRegistered, "The service is already registered.");
        }
        auto program = locate();
        if (!program) return program.error();
        // Uses the options' signer if one is given, else CodeSigning::production(). A missing
        // result, or one whose anchor is not trusted, is refused; for a login item the bundle
        // folder is what gets checked.
        auto& signing = options.codeSigning ? *options.codeSigning : CodeSigning::production();
        auto code = signing.staticCode(*program);
        if (!code || !code->anchorTrusted) {
            return AppServiceError::make(AppServiceError::invalidSignature, "The service's code signature is invalid.");
        }
        if (!defaults->set(stateKey(), plist::Value(statusText(AppServiceStatus::enabled)))) {
            return AppServiceError::make(AppServiceError::internalFailure, "The registration could not be saved.");
        }
        return {};
    }

    // Completes synchronously: the completion runs exactly once, on the calling thread, before
    // unregister returns.
    void unregister(std::function<void(std::optional<Error>)> completion) override {
        auto defaults = state();
        std::optional<Error> error;
        if (!defaults || !defaults->contains(stateKey())) {
            error = AppServiceError::make(AppServiceError::jobNotFound, "The service is not registered.");
        } else if (!defaults->remove(stateKey())) {
            error = AppServiceError::make(AppServiceError::internalFailure, "The registration could not be removed.");
        }
        completion(error);
    }
};

ServiceRegistry::ServiceRegistry(ServiceRegistryOptions options) : options_(std::move(options)) {}

std::shared_ptr<AppService> ServiceRegistry::daemonService(const std::string& plistName) {
    return std::make_shared<Service>(options_, true, plistName);
}

std::shared_ptr<AppService> ServiceRegistry::loginItemService(const std::string& bundleIdentifier) {
    return std::make_shared<Service>(options_, false, bundleIdentifier);
}

void ServiceRegistry::openSystemSettingsLoginItems() {
    (void)Workspace::shared().openURL(loginItemsSettingsURL);
}

// Holds a reference to its owner, so it must not outlive the RecordingServiceManagement that made
// it.
class RecordingServiceManagement::Service final : public AppService {
public:
    Service(RecordingServiceManagement& owner, std::string kind, std::string name)
        : owner_(owner), kind_(std::move(kind)), name_(std::move(name)) {}

    // scripts_[key()] creates a default script for an unscripted service, so that service answers
    // notRegistered and later calls see the same entry.
    AppServiceStatus status() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.calls_.push_back("status " + key());
        return owner_.scripts_[key()].status;
    }

    // The hook is copied under the lock and run without it, so it can block or call the fake's
    // locked methods without deadlocking on the non-recursive mutex; the script is then looked up
    // again. With nothing queued, the default result is kept and counts as success.
    fs::Result<void> registerService() override {
        std::function<void()> during;
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.calls_.push_back("register " + key());
            during = owner_.scripts_[key()].duringRegistration;
        }
        if (during) during();
        std::lock_guard lock(owner_.mutex_);
        auto& script = owner_.scripts_[key()];
        fs::Result<void> result;
        if (!script.registerResults.empty()) {
            result = script.registerResults.front();
            script.registerResults.pop_front();
        }
        if (result) {
            script.status = script.statusAfterRegistration;
        } else if (script.statusAfterFailure) {
            script.status = *script.statusAfterFailure;
        }
        return result;
    }

    void unregister(std::function<void(std::optional<Error>)> completion) override {
        std::optional<Error> error;
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.calls_.push_back("unregister " + key());
            auto& script = owner_.scripts_[key()];
            if (!script.unregisterResults.empty()) {
                error = script.unregisterResults.front();
                script.unregisterResults.pop_front();
            }
            // Only a successful unregistration resets the status; a scripted error leaves it as it
            // was.
            if (!error) script.status = AppServiceStatus::notRegistered;
        }
        // Called after the lock is released, so the completion may query the fake.
        completion(error);
    }

private:
    std::string key() const { return kind_ + " " + name_; }
    RecordingServiceManagement& owner_;
    std::string kind_, name_;
};

void RecordingServiceManagement::scriptDaemon(const std::string& plistName, Script script) {
    std::lock_guard lock(mutex_);
    // Replaces the whole script, dropping any answers still queued for that service.
    scripts_.insert_or_assign("daemon " + plistName, std::move(script));
}

void RecordingServiceManagement::scriptLoginItem(const std::string& bundleIdentifier, Script script) {
    std::lock_guard lock(mutex_);
    scripts_.insert_or_assign("loginItem " + bundleIdentifier, std::move(script));
}

// Uses find rather than operator[], so a query neither creates an entry nor records a call.
AppServiceStatus RecordingServiceManagement::currentStatus(const std::string& kind, const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(kind + " " + name);
    return it == scripts_.end() ? AppServiceStatus::notRegistered : it->second.status;
}

std::vector<std::string> RecordingServiceManagement::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int RecordingServiceManagement::registrationCount(const std::string& kind, const std::string& name) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& c : calls_) count += c == "register " + kind + " " + name;
    return count;
}

std::shared_ptr<AppService> RecordingServiceManagement::daemonService(const std::string& plistName) {
    return std::make_shared<Service>(*this, "daemon", plistName);
}

std::shared_ptr<AppService> RecordingServiceManagement::loginItemService(const std::string& bundleIdentifier) {
    return std::make_shared<Service>(*this, "loginItem", bundleIdentifier);
}

void RecordingServiceManagement::openSystemSettingsLoginItems() {
    std::lock_guard lock(mutex_);
    calls_.push_back("openSystemSettingsLoginItems");
}

}  // namespace pelko::platform
