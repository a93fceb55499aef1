// ProtectedItemsMutationGuard: the check every destructive operation runs first, and its refusal texts.
#pragma once

#include "models/ProtectionDecision.hpp"
#include "models/ProtectionEvaluator.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <string>
#include <vector>

namespace pelko {

class ProtectedItemsStore;

/// The guard's answer.
struct ProtectedMutationValidation {
    std::vector<ProtectionDecision> decisions{};
    bool storeUnavailable = false;  ///< the rules could not be loaded: everything is refused

    bool isBlocked() const { return storeUnavailable || !decisions.empty(); }
    bool operator==(const ProtectedMutationValidation&) const = default;
};

class ProtectedItemsMutationGuard {
public:
    using ValidationProvider = std::function<ProtectedMutationValidation(const std::vector<URL>&)>;

    /// Over ProtectedItemsStore::shared().
    ProtectedItemsMutationGuard();
    /// Loads the store afresh at every validation; a corrupt store refuses everything.
    explicit ProtectedItemsMutationGuard(const ProtectedItemsStore& store);
    /// Over rules fixed now.
    explicit ProtectedItemsMutationGuard(ProtectionEvaluator evaluator);
    explicit ProtectedItemsMutationGuard(ValidationProvider provider) : validationProvider_(std::move(provider)) {}

    ProtectedMutationValidation validate(const std::vector<URL>& urls) const { return validationProvider_(urls); }

    /// Why the validation refuses; empty when it does not.
    static std::string failureMessage(const ProtectedMutationValidation& validation);

private:
    ValidationProvider validationProvider_;
};

}  // namespace pelko
