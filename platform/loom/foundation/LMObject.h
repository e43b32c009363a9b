#pragma once
// The root of every shared framework object: an intrusive, thread-safe
// reference count, a description for "%@" and value equality for
// collections. Objects are held by LMRef; a plain pointer is a link that does
// not keep the object alive.
//
// Ownership: a new object starts with one reference, its maker's. An object
// made by LMMake (or handed to LMAdopt) gives that reference to an LMRef and
// is freed when the last reference goes. Any other object (a member, a local,
// a static) keeps its maker's reference for life: references taken to it keep
// it from nothing and never free it; a release its holders never retained
// traps, and so does destroying it while others still hold it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

template <class T>
class LMRef;

class LMObject {
public:
    LMObject(const LMObject&) = delete;
    LMObject& operator=(const LMObject&) = delete;

    void retain() const noexcept { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    // Frees an adopted object when the last reference goes.
    void release() const noexcept {
        const uint32_t before = mRefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) {
            if (!mAdopted)
                releasedUnretained();
            delete this;
        }
    }
    uint32_t retainCount() const noexcept { return mRefCount.load(std::memory_order_relaxed); }

    // The text "%@" prints for this object.
    virtual std::string description() const;
    // Value equality; the base class compares identity.
    virtual bool isEqual(const LMObject* other) const { return other == this; }
    virtual size_t hash() const { return reinterpret_cast<uintptr_t>(this) >> 4; }

protected:
    LMObject() = default;
    virtual ~LMObject();

private:
    template <class T>
    friend LMRef<T> LMAdopt(T* object) noexcept;

    // Ends the process with a report: a release nobody's retain matched.
    [[noreturn]] void releasedUnretained() const noexcept;

    mutable std::atomic<uint32_t> mRefCount{1};
    mutable bool mAdopted = false;
};

// Owning handle of an LMObject (or subclass). Copying retains, destruction
// releases; a null LMRef is the "nil" of the framework.
template <class T>
class LMRef {
public:
    LMRef() noexcept = default;
    LMRef(std::nullptr_t) noexcept {}
    LMRef(T* object) noexcept : mObject(object) {
        if (mObject)
            mObject->retain();
    }
    LMRef(const LMRef& other) noexcept : LMRef(other.mObject) {}
    LMRef(LMRef&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
    // A derived class converts to its base implicitly; the other way goes
    // through LMCast, which checks.
    template <class U>
    requires std::is_convertible_v<U*, T*>
    LMRef(const LMRef<U>& other) noexcept : LMRef(other.get()) {}
    template <class U>
    requires std::is_convertible_v<U*, T*>
    LMRef(LMRef<U>&& other) noexcept : mObject(other.detach()) {}
    ~LMRef() {
        if (mObject)
            mObject->release();
    }
    LMRef& operator=(LMRef other) noexcept {
        std::swap(mObject, other.mObject);
        return *this;
    }

    T* get() const noexcept { return mObject; }
    T* operator->() const noexcept { return mObject; }
    T& operator*() const noexcept { return *mObject; }
    explicit operator bool() const noexcept { return mObject != nullptr; }
    // Gives up ownership without releasing; the caller takes the reference.
    T* detach() noexcept { return std::exchange(mObject, nullptr); }
    // Takes over a reference the caller holds, without retaining.
    static LMRef adopting(T* object) noexcept {
        LMRef ref;
        ref.mObject = object;
        return ref;
    }

    friend bool operator==(const LMRef& a, const LMRef& b) noexcept { return a.mObject == b.mObject; }
    friend bool operator==(const LMRef& a, std::nullptr_t) noexcept { return a.mObject == nullptr; }

private:
    T* mObject = nullptr;
};

// Takes a freshly made heap object (new T) into reference counting: the
// maker's reference goes to the handle answered, and the last release frees it.
template <class T>
LMRef<T> LMAdopt(T* object) noexcept {
    if (object)
        static_cast<const LMObject*>(object)->mAdopted = true; // set before any other holder sees it
    return LMRef<T>::adopting(object);
}

// Creates a new object and hands back its first reference.
template <class T, class... Args>
LMRef<T> LMMake(Args&&... args) {
    return LMAdopt(new T(std::forward<Args>(args)...));
}

// Downcast that answers null when the object is of another class.
template <class T>
T* LMCast(const LMObject* object) noexcept {
    return dynamic_cast<T*>(const_cast<LMObject*>(object));
}
template <class T, class U>
T* LMCast(const LMRef<U>& object) noexcept {
    return LMCast<T>(static_cast<const LMObject*>(object.get()));
}
// A reference that dies with the statement would leave a plain pointer to a
// freed object, so the cast of a temporary hands back a reference of its own.
template <class T, class U>
LMRef<T> LMCast(LMRef<U>&& object) noexcept {
    return LMRef<T>(LMCast<T>(static_cast<const LMObject*>(object.get())));
}

// Null-safe equality: two nils are equal, nil and an object are not.
inline bool LMIsEqual(const LMObject* a, const LMObject* b) {
    if (a == b)
        return true;
    return a && b && a->isEqual(b);
}
