// Per-thread message queues and scripted input. Queues live under the kernel lock and
// every post wakes the kernel condition, so MsgWaitForMultipleObjects sees a message
// as soon as it is posted. Scripted input turns into queued messages when it falls due.
#include "kernel_object.h"
#include "kernel_thread.h"
#include "path_map.h"
#include "standin_state.h"
#include "user_internal.h"

#include <errhandlingapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <sstream>

namespace win32 {
namespace {

// One scripted action with its absolute due time; the control id is used only by "click".
struct ScriptItem {
  Clock::time_point due;
  std::string action;
  int control = 0;
};

// Quit is a flag rather than a queued message, so WM_QUIT can come out after the messages already
// waiting.
struct Queue {
  std::deque<MSG> messages;
  bool quit = false;
  int quit_code = 0;
  std::deque<ScriptItem> script;
  HWND script_target = nullptr;
};

std::map<DWORD, Queue> &queues() {
  static auto *q = new std::map<DWORD, Queue>;
  return *q;
}

// Both with kernel_lock() held.
Queue &queue_of(DWORD thread) { return queues()[thread]; }

// Needs kernel_lock() held and wakes nobody; that is left to the caller.
void push(Queue &q, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = w;
  m.lParam = l;
  q.messages.push_back(m);
}

// Turns every script item that has fallen due into a queued message, in script order, stopping at
// the first that is still in the future. It needs kernel_lock() held and runs whenever the thread
// looks at its queue, so no timer thread is involved.
void inject_due(Queue &q) {
  const auto now = Clock::now();
  while (!q.script.empty() && q.script.front().due <= now) {
    // Copied, because pop_front destroys the original.
    ScriptItem item = q.script.front();
    q.script.pop_front();
    HWND target = q.script_target;
    const Window *dialog = find_window(target);
    if (item.action == "enter") {
      push(q, target, WM_KEYDOWN, VK_RETURN, 0);
    } else if (item.action == "esc") {
      push(q, target, WM_KEYDOWN, VK_ESCAPE, 0);
    } else if (item.action == "close") {
      // Without a system menu there is no close box to click, so the input is recorded as ignored
      // and no message is queued.
      if (!dialog || !(dialog->style & WS_SYSMENU)) {
        record_line("input close ignored: no close box");
        continue;
      }
      push(q, target, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (item.action == "click") {
      // A click goes to the control itself, not to the dialog, and writes its own record line with
      // the id.
      push(q, GetDlgItem(target, item.control), BM_CLICK, 0, 0);
      record_line("input click id=" + std::to_string(item.control));
      continue;
    } else if (item.action == "minimize") {
      push(q, target, WM_SYSCOMMAND, 0xF020 /* SC_MINIMIZE */, 0);
    } else {
      record_line("input unknown " + item.action);
      continue;
    }
    record_line("input " + item.action);
  }
}

// An empty result means no input is pending, so the waiter needs no time limit.
std::optional<Clock::time_point> next_due(const Queue &q) {
  if (q.script.empty()) return std::nullopt;
  return q.script.front().due;
}

// A null window accepts everything; otherwise the window and those whose parent it is match. A
// range of 0 to 0 means no message filter.
bool accepts(const MSG &m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd && GetParent(m.hwnd) != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// With kernel_lock() held: the first acceptable message, or WM_QUIT.
bool take(Queue &q, LPMSG out, HWND hwnd, UINT lo, UINT hi, bool remove) {
  // Runs before the search, so input that has just fallen due can be returned by this same call,
  // behind messages queued earlier.
  inject_due(q);
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!accepts(*it, hwnd, lo, hi)) continue;
    *out = *it;
    if (remove) q.messages.erase(it);
    return true;
  }
  // Reached only when no queued message fits. A window filter holds WM_QUIT back, but a message
  // range does not.
  if (q.quit && hwnd == nullptr) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quit_code);
    // Peeking without removal leaves the flag set, so the next call reports WM_QUIT again.
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

bool post_to_thread(DWORD thread, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    push(queue_of(thread), hwnd, msg, w, l);
  }
  kernel_changed();
  return true;
}

// Reads actions separated by ";", each with an optional "+milliseconds" in front. Delays add up:
// "+100 enter;+50 click 7" presses Enter at 100 ms and clicks control 7 at 150 ms.
std::deque<ScriptItem> parse_script(const std::string &text, Clock::time_point start) {
  std::deque<ScriptItem> items;
  Clock::time_point due = start;
  std::stringstream all(text);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::istringstream words(part);
    std::string word;
    if (!(words >> word)) continue;
    if (word[0] == '+') {
      due += std::chrono::milliseconds(std::atol(word.c_str() + 1));
      // A part holding only a delay creates no item, but still moves the later ones back. Empty
      // parts are skipped.
      if (!(words >> word)) continue;
    }
    ScriptItem item{due, word, 0};
    if (word == "click") words >> item.control;
    items.push_back(item);
  }
  return items;
}

}  // namespace

// A supplied script wins over the automatic Enter. Arming replaces whatever remained of the
// thread's earlier script and its target; with neither a script nor a default button the queue is
// left untouched.
void arm_script(HWND dialog, bool has_default_button) {
  std::optional<std::string> script = take_ui_script();
  if (!script && has_default_button) script = "enter";
  if (!script) return;
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    Queue &q = queue_of(current_thread_id());
    q.script = parse_script(*script, Clock::now());
    q.script_target = dialog;
  }
  // Called after the lock is released, as the other functions that change a queue here do.
  kernel_changed();
}

}  // namespace win32

using namespace win32;

extern "C" BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null window posts to the calling thread; an unknown one has thread 0 and fails.
  DWORD thread = hWnd ? window_thread(hWnd) : current_thread_id();
  if (thread == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return post_to_thread(thread, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return post_to_thread(idThread, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
}

// Only sets the flag, so messages already queued are normally read first. A second call before
// delivery replaces the exit code.
extern "C" void WINAPI PostQuitMessage(int nExitCode) {
  {
    std::lock_guard<std::mutex> g(kernel_lock());
    Queue &q = queue_of(current_thread_id());
    q.quit = true;
    q.quit_code = nExitCode;
  }
  kernel_changed();
}

// Does not wait, but can still move due script input into the queue, even when PM_REMOVE is
// absent.
extern "C" BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  std::lock_guard<std::mutex> g(kernel_lock());
  return take(queue_of(current_thread_id()), lpMsg, hWnd, lo, hi, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT lo, UINT hi) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::unique_lock<std::mutex> lk(kernel_lock());
  Queue &q = queue_of(current_thread_id());
  // The queue is searched again after each wake-up, because the condition is shared and may signal
  // a change that has nothing to do with this thread. When script input is pending the wait ends
  // at its due time, and the next take() queues it.
  for (;;) {
    if (take(q, lpMsg, hWnd, lo, hi, true)) return lpMsg->message == WM_QUIT ? 0 : 1;
    auto due = next_due(q);
    if (due)
      kernel_cond().wait_until(lk, *due);
    else
      kernel_cond().wait(lk);
  }
}

// No character messages are produced from key presses.
extern "C" BOOL WINAPI TranslateMessage(const MSG *) { return FALSE; }

extern "C" LRESULT WINAPI DispatchMessageW(const MSG *lpMsg) {
  // Thread messages have no window and are dropped, as are messages whose window has since been
  // destroyed.
  if (!lpMsg || !lpMsg->hwnd || !find_window(lpMsg->hwnd)) return 0;
  return SendMessageW(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll,
                                                  DWORD dwMilliseconds, DWORD) {
  const DWORD self = current_thread_id();
  WaitExtra extra;
  // These callbacks use the queue without locking, so they must run with kernel_lock() held. Any
  // queued message or a pending quit ends the wait, since the wake mask is not consulted. Nothing
  // is removed, so the caller still has to read the message.
  extra.ready = [self] {
    Queue &q = queue_of(self);
    inject_due(q);
    return !q.messages.empty() || q.quit;
  };
  // Lets the wait end in time for the next scripted input, which would otherwise stay unqueued
  // while the thread sleeps.
  extra.next_due = [self] { return next_due(queue_of(self)); };
  return wait_objects(nCount, pHandles, fWaitAll, dwMilliseconds, &extra);
}
