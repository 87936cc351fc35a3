/*
 * Builds the application context from the embedded assets, the addresses from
 * outside_addresses_from_environment and the permission scopes made from those same addresses. It
 * can also run that build on its own thread with an 8 MiB stack. The caller blocks until that
 * thread ends. If the thread cannot start, or the build throws, the process ends with status 101
 * and one line on standard error.
 */
#include "startup/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace ombrevia {

AppContext build_app_context(const assets::EmbeddedAssets& assets) {
    AppContext context;
    // Only a pointer is kept, so the assets must outlive the returned context.
    context.assets = &assets;
    context.addresses = outside_addresses_from_environment();
    context.scopes = acl::make_scopes(context.addresses);
    return context;
}

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
    const std::function<AppContext()>* build;
    AppContext context;
    bool done = false;
};

void* app_context_thread_main(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    try {
        job->context = (*job->build)();
        job->done = true;
    } catch (...) {
        job->done = false;
    }
    return nullptr;
}

[[noreturn]] void fatal(const char* message, int err) {
    std::fprintf(stderr, "%s: %s\n", message, std::strerror(err));
    std::exit(101);
}

} // namespace

AppContext build_app_context_on_startup_thread(const assets::EmbeddedAssets& assets) {
    return run_on_startup_thread([&assets] { return build_app_context(assets); });
}

AppContext run_on_startup_thread(const std::function<AppContext()>& build) {
    // The job lives on the caller's stack, and done starts false. The context and done are read
    // only after pthread_join, so the worker's writes are complete when they are read.
    StartupJob job{&build, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, app_context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal("unable to create thread with 8MiB stack", rc);
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.done) {
        std::fprintf(stderr, "failed to create the generated application context\n");
        std::exit(101);
    }
    return job.context;
}

} // namespace ombrevia
