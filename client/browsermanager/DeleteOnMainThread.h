#pragma once
// How the client's reference-counted windows (the main window and the browser sub-windows) die: their
// count is thread-safe, and the last release deletes the window on the engine's UI thread, at once when it
// happens there and through a posted task from any other thread. A window's toolkit parts belong to the UI
// thread, so no other thread may run its destructor.

#include "platform/cef/CefApp.h"
#include "platform/cef/CefBase.h"

namespace Browser {

struct DeleteOnMainThread {
    // Deletes `object` on the UI thread. When the engine runs no UI thread (before it starts or after it
    // shut down) nothing could run the task, so the object is deleted on the calling thread instead.
    template <typename T>
    static void Destruct(const T* object) {
        if (CefCurrentlyOn(TID_UI) || !CefPostTask(TID_UI, new DeleteTask<T>(object))) {
            delete object;
        }
    }

private:
    template <typename T>
    class DeleteTask : public CefTask {
    public:
        explicit DeleteTask(const T* object) : m_pObject(object) {}
        void Execute() override {
            delete m_pObject;
            m_pObject = nullptr;
        }

    private:
        const T* m_pObject;
        IMPLEMENT_REFCOUNTING(DeleteTask);
    };
};

}  // namespace Browser

// In a window class that implements interfaces of CefBaseRefCounted: the thread-safe count, deleting the
// window through Browser::DeleteOnMainThread when the last reference goes.
#define IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(ClassName)                          \
public:                                                                                 \
    void AddRef() const override {                                                      \
        ref_count_.AddRef();                                                            \
    }                                                                                   \
    bool Release() const override {                                                     \
        if (ref_count_.Release()) {                                                     \
            Browser::DeleteOnMainThread::Destruct(static_cast<const ClassName*>(this)); \
            return true;                                                                \
        }                                                                               \
        return false;                                                                   \
    }                                                                                   \
    bool HasOneRef() const override {                                                   \
        return ref_count_.HasOneRef();                                                  \
    }                                                                                   \
    bool HasAtLeastOneRef() const override {                                            \
        return ref_count_.HasAtLeastOneRef();                                           \
    }                                                                                   \
                                                                                        \
private:                                                                                \
    CefRefCount ref_count_
