#pragma once
// The base of every web-service request: one heap object per request, which runs the subclass's Run
// on a worker thread of its own, watches it with a time-out and deletes itself when it is done.
//
// Objects delete themselves: create one with new, set it up (m_TimeOut too), and call Start as the
// last use of the pointer. The object, its response (m_Response) and its client are freed in every
// case, also when Start fails, and always only after Run has returned: the worker is never killed.
//
// Time-out: when the worker overruns m_TimeOut, the waiter gives up on it, logs that (a warning naming the
// request's class and its limit), in the asynchronous mode calls TimeoutExit, and in both modes cancels
// m_HttpClient, so that a blocked call of the client throws (kCancelled) and Run returns soon. The object
// is freed by whichever of the waiter and the worker finishes last.
//
// Outcome exactly once: Run reports its result through PostResult/SendResult, which deliver only when
// the outcome could be claimed (CThreadBase::ClaimOutcome), and TimeoutExit runs only when the give-up
// won. So a window hears of a request once: its result or its time-out, never both.
//
// Exceptions: Run catches the kit's exception (httpclientexceptionW) itself and reports the failure as
// its request does. Anything that still escapes Run is logged and the process goes on; when Run had
// not claimed the outcome yet, the failure is reported as a time-out is (asynchronous mode:
// TimeoutExit, on the worker thread), so the window hears of the request exactly once.

#include <memory>
#include <string>

#include "commlib/CommExport.h"
#include "platform/httpkit/HttpClient.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/ThreadBase.h"

class ZORV_COMM_API CHttpThreadBase : public CThreadBase {
public:
    // m_Response null, m_Thread null, m_TimeOut 5000, the client ready.
    CHttpThreadBase();
    // Frees the response still held, then the client. Runs only after the worker has ended.
    ~CHttpThreadBase() override;
    CHttpThreadBase(const CHttpThreadBase&) = delete;
    CHttpThreadBase& operator=(const CHttpThreadBase&) = delete;

    // Runs the request; the object must not be touched afterwards, whatever the result.
    // async true: a watcher thread starts the worker and waits for it; returns once the worker runs.
    // async false: starts the worker and waits for it on the calling thread, at most about m_TimeOut;
    // on a time-out returns without TimeoutExit (the worker is cancelled and frees the object when its
    // Run returns).
    // False when no thread could be started: the failure is logged, in the asynchronous mode
    // TimeoutExit is called on the calling thread (so the window hears of the failure once), and the
    // object is freed; Run never runs.
    bool Start(bool async);

protected:
    // The request, on the worker thread: builds the request on m_HttpClient, stores the response in
    // m_Response (the object frees it), reads the reply and reports through PostResult/SendResult.
    // Never deletes the object.
    void Run() override = 0;

    // Worker thread: delivers the request's outcome to `window` by PostMessageW, provided the outcome
    // can still be claimed. False, with nothing posted, when the request was given up on (its
    // time-out is, or will be, reported instead) or when the window is gone. Once one call has
    // claimed the outcome, later calls of the same Run deliver too (a result of several messages).
    bool PostResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The same with a heap payload passed as lParam, whose ownership goes to the window when the post
    // succeeds; when nothing is posted the payload is freed here.
    template <typename T>
    bool PostResult(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload);
    // The same by SendMessageW: blocks until the window's thread has handled the message (the window's
    // answer goes to *result when given). False, with nothing sent, when the outcome could not be
    // claimed or the window is gone.
    bool SendResult(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr);

    // Worker thread: sends the request begun with m_HttpClient.BeginPost whole, `stepBytes` at a time, and
    // keeps its response in m_Response. Throws what the client throws.
    void FinishPost(DWORD stepBytes);
    // Worker thread: reads at most `limit` bytes of the reply in m_Response (one read) and frees the
    // response. The bytes read; empty when there were none. Throws what the response throws.
    std::string ReadReply(size_t limit);

    // The request's HTTP client. Used by Run only; the base cancels it when it gives up on the worker.
    CHttpClientW m_HttpClient;
    // The response of the request, stored by Run; null at first. Freed with the object.
    CHttpResponseW* m_Response;

private:
    // Watcher thread, asynchronous mode, when the worker overran m_TimeOut (Run may still be running);
    // the caller's thread inside Start when no thread could be started; or the worker thread when an
    // exception escaped Run before it claimed the outcome. Tells a window that waits for the answer the
    // failure its error path tells (the same message, posted unclaimed with PostMessageW): only post or
    // send a message here, touch nothing that Run changes. The base does nothing.
    void TimeoutExit() override;
    // Logs the give-up and cancels m_HttpClient so that a blocked Run returns.
    void StopWorker() final;
    // Logs an exception that escaped Run and reports the failure when Run had not reported.
    void RunEscaped(const char* what) final;
};

template <typename T>
bool CHttpThreadBase::PostResult(HWND window, UINT message, WPARAM wParam, std::unique_ptr<T> payload) {
    if (!PostResult(window, message, wParam, reinterpret_cast<LPARAM>(payload.get()))) {
        return false;
    }
    // The window owns it now.
    payload.release();
    return true;
}
