/*
 * Runs a function against a model library in a forked child and collects its text, its standard
 * error and how it ended. The text comes back through a pipe, standard error through a temporary
 * file, so the parent has a single stream to drain while the child runs. The child settles its
 * environment before it loads the library, and the parent empties the pipe before it waits for the
 * child.
 */
#include "ChildHost.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace host {

namespace {

// Kept from the test run's environment.
const char* const kKept[] = {"QUENLOR_CLOCK_SEED", "QUENLOR_CLOCK_FROZEN_SECONDS", "QUENLOR_LOG"};

void ClearDriverVariables()
{
    // Names are gathered first because unsetenv changes the very array this loop walks.
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("QUENLOR_", 0) != 0)
            continue;
        bool kept = false;
        for (const char* k : kKept)
            kept = kept || name == k;
        if (!kept)
            names.push_back(name);
    }
    for (const std::string& name : names)
        unsetenv(name.c_str());
}

// A pipe may take part of the text at a time, so this goes on from where the last write ended.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

[[noreturn]] void Child(const std::string& model, const Environment& env,
                        const std::function<std::string(void* const*)>& body, unsigned limitSeconds, int out,
                        int err)
{
    // Covers loading as well as body. SIGALRM ends the child by default, which the parent reports
    // as a signal with exitCode still -1.
    alarm(limitSeconds);
    dup2(err, STDERR_FILENO);
    // Clearing comes before env is applied, or it would remove the driver variables the test asks
    // for.
    ClearDriverVariables();
    for (const auto& [name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    // RTLD_NOW makes an unresolved function fail here, with a message from dlerror, and not in the
    // middle of body.
    void* library = dlopen(LibraryPath(model).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        _exit(100);
    }
    using GetTable = void* const* (*)();
    const auto get = reinterpret_cast<GetTable>(dlsym(library, "SCANAPI_GetFunctionTable"));
    if (!get) {
        std::fprintf(stderr, "no SCANAPI_GetFunctionTable\n");
        _exit(100);
    }
    const bool written = WriteAll(out, body(get()));
    std::fflush(stderr);
    // Neither the library's nor the test program's exit handlers: the parent checks what came back.
    _exit(written ? 0 : 101);
}

}  // namespace

std::string LibraryPath(const std::string& model)
{
    return std::string(QUENLOR_BUILD_DIR) + "/" + model + "/lib" + model + ".so";
}

ChildRun RunInChild(const std::string& model, const Environment& env,
                    const std::function<std::string(void* const* table)>& body, unsigned limitSeconds)
{
    ChildRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    std::FILE* errors = std::tmpfile();  // the child's standard error, read once it has ended
    if (!errors) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return run;
    }
    // Output still buffered at the fork would be copied into the child and could appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Child(model, env, body, limitSeconds, pipeFds[1], fileno(errors));
    }
    // While the parent holds a write end, ReadAll would never see the end of the pipe.
    close(pipeFds[1]);
    int status = 0;
    if (pid > 0) {
        // Read before waiting: a child with more text than the pipe holds blocks in write until
        // someone reads.
        run.output = ReadAll(pipeFds[0]);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipeFds[0]);
    // The child wrote through the same open file: read it from its start.
    lseek(fileno(errors), 0, SEEK_SET);
    run.errors = ReadAll(fileno(errors));
    std::fclose(errors);
    if (pid > 0 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (pid > 0 && WIFSIGNALED(status))
        run.errors += "the child ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
    return run;
}

}  // namespace host
