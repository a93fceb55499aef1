/*
 * Keeps a per-thread pointer to the build under way and the free functions that use it. Outside a
 * build, scoped just builds its content and observe does nothing. MainRelay guards its loop
 * pointer with a mutex, so a post that races a cut either reaches the loop or is dropped.
 */
#include "platform/ui/View.hpp"

#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/Task.hpp"

namespace pelko::ui {
namespace detail {
namespace {
thread_local BuildScope* currentScope = nullptr;
}  // namespace

BuildScope* BuildScope::current() { return currentScope; }
void BuildScope::setCurrent(BuildScope* scope) { currentScope = scope; }

}  // namespace detail

Node scoped(const std::string& identity, const std::function<Node()>& content) {
    auto* scope = detail::BuildScope::current();
    if (!scope) return content();
    scope->enter(identity);
    // The guard pops the identity even when content throws, so the scope's path stays balanced.
    struct Leave {
        detail::BuildScope* scope;
        ~Leave() { scope->leave(); }
    } leave{scope};
    return content();
}

void observe(ObservableObject& object) {
    if (auto* scope = detail::BuildScope::current()) scope->observe(object);
}

BackgroundRunner detachedRunner() {
    return [](std::function<void()> job) { platform::Task<void>::detached(std::move(job)); };
}

namespace detail {

void MainRelay::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (loop_) loop_->post(std::move(work));
}

void MainRelay::cut() {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
}

}  // namespace detail

}  // namespace pelko::ui
