// run_application: assembles the desktop shell and gives the main thread to
// its event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "lib.hpp"
#include "platform/gtk_shell.hpp"
#include "shell_config.hpp"

namespace kestrova {
namespace {

// Stack size requested for the thread that builds the application context.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Flushes stderr before exiting with status 101, so the message is not lost on exit.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "kestrova-workspace: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// If context is still empty after the thread finishes, failure holds the reason.
struct ContextJob {
  std::optional<shell::ApplicationContext> context;
  std::string failure;
};

// Catches every exception so none can leave the thread's start routine. The result is handed back
// only through job.
void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = shell::make_application_context(shell::builtin_assets(), shell::builtin_window_icon());
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack while the
// main thread waits for it.
shell::ApplicationContext build_context_on_own_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int code = pthread_attr_setstacksize(&attributes, context_stack_size);
  ContextJob job;
  pthread_t thread;
  // The thread is created only if the stack size was accepted, so code holds whichever step
  // failed.
  if (code == 0) code = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(code) + " (os error " +
          std::to_string(code) + ")");
  }
  // The main thread joins before touching job, which lives on its own stack.
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during creation: " + job.failure);
  return std::move(*job.context);
}

}  // namespace

// The command handler is registered before the shell runs. A successful run exits with status 0,
// which keeps the function noreturn.
void run_application() {
  auto builder = shell::ShellBuilder::with_default_settings();
  builder.add_facility(shell::link_opener());
  builder.command_handler([](CommandCall& call) { return dispatch_command(call); });
  shell::ApplicationContext context = build_context_on_own_thread();
  auto result = builder.run(std::move(context));
  if (!result) fatal("running the application failed: " + result.error());
  std::exit(0);
}

}  // namespace kestrova
