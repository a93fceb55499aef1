// PelkoCLIRunner: runs one pelkoctl command from arguments to output texts and an exit code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/kit/PelkoCLIEnvironment.hpp"
#include "cli/kit/PelkoCLIProviding.hpp"
#include "cli/kit/PelkoCLIResult.hpp"

namespace pelko {

class PelkoCLIRunner {
public:
    explicit PelkoCLIRunner(std::shared_ptr<PelkoCLIProviding> provider) : provider_(std::move(provider)) {}

    /// Never throws: every failure becomes standard-error text and an exit code. `arguments` is the
    /// whole vector, program path first. `progress` is called (from any thread) only when both
    /// standard streams are terminals and nothing turns decoration off.
    PelkoCLIResult run(const std::vector<std::string>& arguments, const PelkoCLIEnvironment& environment,
                       const PelkoCLITextProgress& progress = {}) const;

    const std::shared_ptr<PelkoCLIProviding>& provider() const { return provider_; }

private:
    std::shared_ptr<PelkoCLIProviding> provider_;
};

}  // namespace pelko
