/*
 * Decides whether a destructive operation on a set of URLs may go ahead, and words the refusal.
 * Each constructor fixes a validation provider, and validate only calls it. Rules are either
 * reloaded from the store on every call or frozen in the evaluator passed in.
 */
#include "system/removal/ProtectedItemsMutationGuard.hpp"

#include "platform/text/Localized.hpp"
#include "system/removal/ProtectedItemsStore.hpp"

namespace pelko {

ProtectedItemsMutationGuard::ProtectedItemsMutationGuard() : ProtectedItemsMutationGuard(ProtectedItemsStore::shared()) {}

// The store is captured by reference, so it must outlive the guard.
ProtectedItemsMutationGuard::ProtectedItemsMutationGuard(const ProtectedItemsStore& store)
    : validationProvider_([&store](const std::vector<URL>& urls) {
          const auto loaded = store.loadResult();
          // A corrupt store sets storeUnavailable with no decisions, which isBlocked treats as a
          // refusal rather than as having no rules.
          if (loaded.isCorrupt) return ProtectedMutationValidation{.decisions = {}, .storeUnavailable = true};
          return ProtectedMutationValidation{
              .decisions = ProtectionEvaluator{loaded.rules}.blockingDecisions(urls),
              .storeUnavailable = false,
          };
      }) {}

ProtectedItemsMutationGuard::ProtectedItemsMutationGuard(ProtectionEvaluator evaluator)
    : validationProvider_([evaluator = std::move(evaluator)](const std::vector<URL>& urls) {
          return ProtectedMutationValidation{.decisions = evaluator.blockingDecisions(urls), .storeUnavailable = false};
      }) {}

std::string ProtectedItemsMutationGuard::failureMessage(const ProtectedMutationValidation& validation) {
    if (validation.storeUnavailable) {
        return text::localized(
            "This action is blocked because protected items could not be loaded. Review Protected Items in Pelko "
            "Settings.");
    }
    // With the store available and no decisions, nothing is blocked and the message is empty.
    if (validation.decisions.empty()) return {};
    // One decision names its item; several give only the count, so three decisions yield "3
    // protected items".
    if (validation.decisions.size() == 1) {
        const auto& decision = validation.decisions.front();
        if (decision.scope == ProtectionMatchScope::containsProtectedItem) {
            return text::localized("This action is blocked because it contains the protected item “%@”.",
                                   {decision.displayName});
        }
        return text::localized("This action is blocked because “%@” is protected in Pelko Settings.",
                               {decision.displayName});
    }
    return text::localized("This action is blocked because %ld protected items are in the selection.",
                           {validation.decisions.size()});
}

}  // namespace pelko
