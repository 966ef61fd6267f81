// The program's entry: the standard streams, signal dispositions, logging, the web-view
// environment, then the application over the shell.
// Every way the process ends is here or inside the shell's event loop.
#include "base/log.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "environment.hpp"
#include "platform/os/process.hpp"
#include "platform/shell/app.hpp"
#include "report/run.hpp"
#include "settings.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace kestrix {

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
constexpr int EXIT_BUILD_FAILED = 1;
constexpr int EXIT_CONTEXT_FAILED = 101;

// Drains the log and flushes every C stream, then ends with _Exit, which runs no atexit handlers
// and no static destructors.
[[noreturn]] void end(int code) {
    log::drain(log::DRAIN_AT_EXIT);
    std::fflush(nullptr);
    std::_Exit(code);
}

// Shared with the context thread; the main thread reads its fields only after pthread_join, which
// orders the thread's writes before those reads.
struct ContextJob {
    shell::AssetLookup assets;
    std::optional<shell::AppContext> context;
    bool failed = false;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    // Every exception is caught here, because one escaping the thread function would end the
    // process through std::terminate instead of with the exit code below.
    try {
        config::generated_context_thunk(std::move(job->assets), job->context);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fatal error on the context thread: %s\n", e.what());
        job->failed = true;
    } catch (...) {
        std::fprintf(stderr, "fatal error on the context thread\n");
        job->failed = true;
    }
    return nullptr;
}

// The context needs a larger stack than the main thread's, hence a thread of its own.
shell::AppContext context_on_big_stack() {
    ContextJob job{[](std::string_view path) { return shell::serve_asset(path); }, std::nullopt,
                   false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // rc carries either failure, of setting the stack size or of creating the thread, into the
    // single check below; the attribute is destroyed in both cases.
    int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
    pthread_t thread;
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, build_context, &job);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "fatal error: unable to create thread with 8MiB stack: %s\n",
                     std::strerror(rc));
        end(EXIT_CONTEXT_FAILED);
    }
    pthread_join(thread, nullptr);
    // A thunk that returns without filling the context counts as a failure too.
    if (job.failed || !job.context) {
        std::fprintf(stderr, "the application context failed fatally during its creation\n");
        end(EXIT_CONTEXT_FAILED);
    }
    return std::move(*job.context);
}

[[noreturn]] void run(int argc, char** argv) {
    shell::Builder builder;
    builder.manage(report::Run{report::random_uuid_v4()});
    builder.invoke_handler([](shell::AppHandle& app) -> shell::CommandHandler {
        // One dispatcher is made per handler, and every copy of the returned function shares it
        // through the shared pointer.
        auto dispatcher = std::make_shared<commands::Dispatcher>(commands::shipped_context(app));
        return [dispatcher](shell::Call call) {
            return dispatcher->invoke_handler_once(std::move(call));
        };
    });
    // The arguments after the program's name.
    builder.allow_automation(settings::AUTOMATION, std::vector<std::string>(argv + 1, argv + argc));

    shell::AppContext context = context_on_big_stack();
    auto app = builder.build(std::move(context));
    if (!app) {
        log::error("kestrix::commands", "the launcher could not run",
                   {{"error", app.error().message}});
        end(EXIT_BUILD_FAILED);
    }
    (*app)->run();
    std::abort(); // not reached: the loop ends the process itself
}

} // namespace

} // namespace kestrix

int main(int argc, char** argv) {
    // Standard streams are opened before anything below can write to them, and logging is
    // installed before the first event is sent.
    kestrix::os::open_closed_standard_streams();
    kestrix::os::settle_start_signals();
    kestrix::log::install_from_env();
    kestrix::prepare_web_environment();
    // The inspector environment is dropped only when automation is off; an automation build keeps
    // it.
    if constexpr (!kestrix::settings::AUTOMATION) {
        kestrix::drop_inspector_environment();
    }
    kestrix::run(argc, argv);
}
