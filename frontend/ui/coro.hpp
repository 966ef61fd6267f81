#pragma once
// The one place that knows where this toolchain keeps coroutine support. Emscripten's libc++
// still ships it as <experimental/coroutine>; once it has <coroutine>, the first branch wins and
// the rest of the page never notices. Use `ui::co::coroutine_handle` and friends, never the
// std names directly.
#if __has_include(<coroutine>)
#include <coroutine>
namespace ui::co {
using std::coroutine_handle;
using std::noop_coroutine;
using std::suspend_always;
using std::suspend_never;
} // namespace ui::co
#else
#include <experimental/coroutine>
namespace ui::co {
using std::experimental::coroutine_handle;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
} // namespace ui::co
#endif
