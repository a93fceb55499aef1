// Views and what they use while a host builds them: private state kept by identity, embedded
// views, observed view models, and the handle a view's task runs with.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#include "platform/runtime/CancellationToken.hpp"
#include "platform/ui/Binding.hpp"
#include "platform/ui/Node.hpp"

namespace pelko::platform {
class EventLoop;
}

namespace pelko::ui {

/// A view: a value whose body() builds its part of the tree. Its private state lives in the host,
/// under the view's identity (its place in the tree), for as long as the view stays in the tree.
template <class V>
concept View = requires(const V& v) {
    { v.body() } -> std::same_as<Node>;
};

namespace detail {

/// One slot of view state, shared by the host's store and every handle built on it.
struct StateSlot {
    std::shared_ptr<void> value;
};

/// The build under way on this thread: identity scopes and what the views ask of the host.
class BuildScope {
public:
    virtual ~BuildScope() = default;
    /// The identity of the view being built now.
    virtual std::string currentKey() const = 0;
    /// Enters a child identity (an embedded view, a row) until leave().
    virtual void enter(const std::string& component) = 0;
    virtual void leave() = 0;
    /// The nth use of `kind` in the current identity, so repeated children stay apart.
    virtual std::string nextComponent(const std::string& kind) = 0;
    /// The slot of the current view's state named `name`, made with `make` the first time.
    virtual std::shared_ptr<StateSlot> slot(const std::string& name, const std::function<std::shared_ptr<void>()>& make) = 0;
    /// Asks the host to rebuild (soon, on the main queue) when `object` changes.
    virtual void observe(ObservableObject& object) = 0;
    /// What a state write calls: schedules a rebuild while the host lives.
    virtual std::function<void()> invalidator() = 0;

    static BuildScope* current();
    static void setCurrent(BuildScope* scope);
};

}  // namespace detail

/// Private state of a view (`@State`): read and written on the main thread; a write rebuilds.
template <class T>
class State {
public:
    T get() const { return *static_cast<T*>(slot_->value.get()); }
    void set(T value) const {
        *static_cast<T*>(slot_->value.get()) = std::move(value);
        if (invalidate_) invalidate_();
    }
    Binding<T> binding() const {
        auto copy = *this;
        return Binding<T>([copy] { return copy.get(); }, [copy](T v) { copy.set(std::move(v)); });
    }

private:
    template <class U>
    friend State<U> state(const std::string& name, U initial);
    State(std::shared_ptr<detail::StateSlot> slot, std::function<void()> invalidate)
        : slot_(std::move(slot)), invalidate_(std::move(invalidate)) {}
    std::shared_ptr<detail::StateSlot> slot_;
    std::function<void()> invalidate_;
};

/// The state named `name` of the view being built, `initial` when the view first appears. Outside
/// a host's build the state lives only as long as its handles.
template <class T>
State<T> state(const std::string& name, T initial) {
    auto* scope = detail::BuildScope::current();
    auto make = [&] { return std::shared_ptr<void>(std::make_shared<T>(initial)); };
    if (!scope) return State<T>(std::make_shared<detail::StateSlot>(detail::StateSlot{make()}), nullptr);
    return State<T>(scope->slot(name, make), scope->invalidator());
}

/// Builds `content` under a child identity (a row's id, a ForEach element). State and tasks are
/// told apart by identity and by their order within it: give views that come and go their own.
Node scoped(const std::string& identity, const std::function<Node()>& content);

/// Builds an embedded view under its own identity: its type and its place among the views of the
/// same type built here.
template <View V>
Node embed(const V& view) {
    auto* scope = detail::BuildScope::current();
    if (!scope) return view.body();
    return scoped(scope->nextComponent(typeid(V).name()), [&] { return view.body(); });
}

/// Rebuilds the host of the view being built whenever `object` changes.
void observe(ObservableObject& object);

/// Runs background work of views' tasks: by default each job on a detached thread of its own;
/// tests hand in a runner they drive by hand.
using BackgroundRunner = std::function<void(std::function<void()> job)>;
BackgroundRunner detachedRunner();

namespace detail {
/// The way back to a host's main queue for background work; cut when the host goes, so work that
/// ends later posts nothing to a queue that may be gone too.
class MainRelay {
public:
    explicit MainRelay(platform::EventLoop& loop) : loop_(&loop) {}
    void post(std::function<void()> work);
    void cut();

private:
    std::mutex mutex_;
    platform::EventLoop* loop_;
};
}  // namespace detail

/// The handle of one run of a view's task. Everything it calls back runs on the host's main queue.
class ViewTask : public std::enable_shared_from_this<ViewTask> {
public:
    ViewTask(std::shared_ptr<detail::MainRelay> relay, BackgroundRunner runner, platform::CancellationToken token)
        : relay_(std::move(relay)), runner_(std::move(runner)), token_(std::move(token)) {}

    /// True once the task's identity changed or its node left the tree.
    bool isCancelled() const { return token_.isCancelled(); }
    void cancel() const { token_.cancel(); }

    /// Runs `work` in an unstructured background task (not cancelled with this one), then hands its
    /// value to `then` on the main queue, unless this task was cancelled meanwhile: a stale result
    /// never reaches the view.
    template <class T>
    void await(std::function<T()> work, std::function<void(T)> then) {
        auto self = shared_from_this();
        runner_([self, work = std::move(work), then = std::move(then)]() mutable {
            auto value = std::make_shared<T>(work());
            self->relay_->post([self, value, then = std::move(then)] {
                if (!self->isCancelled()) then(std::move(*value));
            });
        });
    }

private:
    std::shared_ptr<detail::MainRelay> relay_;
    BackgroundRunner runner_;
    platform::CancellationToken token_;
};

}  // namespace pelko::ui
