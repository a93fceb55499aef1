// Binding<T> (a read-write handle on a value kept elsewhere) and the observable objects whose
// published values redraw the views that read them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace pelko::ui {

/// Two-way access to a value owned by a view's state or a view model. An empty binding reads the
/// default value and ignores writes.
template <class T>
class Binding {
public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}

    /// A binding on a variable the caller keeps alive (tests, view models).
    static Binding to(T& variable) {
        return Binding([&variable] { return variable; }, [&variable](T v) { variable = std::move(v); });
    }
    /// A binding that always reads `value` and drops writes.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](T) {});
    }

    T get() const { return get_ ? get_() : T{}; }
    void set(T value) const {
        if (set_) set_(std::move(value));
    }
    explicit operator bool() const { return static_cast<bool>(get_); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

/// An object that tells its observers before one of its published values changes (the hosts of
/// the views that read it rebuild then). Main thread only, like the views.
class ObservableObject {
public:
    class Subscription;

    ObservableObject() : observers_(std::make_shared<Observers>()) {}
    virtual ~ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    /// Calls `observer` on every change until the subscription is dropped.
    [[nodiscard]] Subscription subscribe(std::function<void()> observer);

    /// Tells every observer that a value changes.
    void objectWillChange() const;

private:
    struct Observers {
        std::uint64_t nextID = 0;
        std::map<std::uint64_t, std::function<void()>> callbacks;
    };
    std::shared_ptr<Observers> observers_;
};

/// Ends an observation when dropped; safe to outlive the object it observes.
class ObservableObject::Subscription {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<Observers> observers, std::uint64_t id) : observers_(std::move(observers)), id_(id) {}
    Subscription(Subscription&& other) noexcept : observers_(std::move(other.observers_)), id_(other.id_) {
        other.observers_.reset();
    }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            observers_ = std::move(other.observers_);
            id_ = other.id_;
            other.observers_.reset();
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto o = observers_.lock()) o->callbacks.erase(id_);
        observers_.reset();
    }

private:
    std::weak_ptr<Observers> observers_;
    std::uint64_t id_ = 0;
};

inline ObservableObject::Subscription ObservableObject::subscribe(std::function<void()> observer) {
    const auto id = observers_->nextID++;
    observers_->callbacks.emplace(id, std::move(observer));
    return Subscription(observers_, id);
}

inline void ObservableObject::objectWillChange() const {
    // Copy first: an observer may subscribe or unsubscribe while being told.
    const auto callbacks = observers_->callbacks;
    for (const auto& [id, callback] : callbacks) callback();
}

/// A published value of an observable object: every assignment tells the owner's observers, as a
/// view model's published property does, even when the value is unchanged.
template <class T>
class Published {
public:
    Published(ObservableObject& owner, T initial = T{}) : owner_(&owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    operator const T&() const { return value_; }

    Published& operator=(T value) {
        owner_->objectWillChange();
        value_ = std::move(value);
        return *this;
    }
    /// Changes the value in place through `edit`, telling the observers once.
    template <class F>
    void modify(F&& edit) {
        owner_->objectWillChange();
        edit(value_);
    }
    /// A binding that reads and assigns this value (the owner must outlive it).
    Binding<T> binding() {
        return Binding<T>([this] { return value_; }, [this](T v) { *this = std::move(v); });
    }

private:
    ObservableObject* owner_;
    T value_;
};

}  // namespace pelko::ui
