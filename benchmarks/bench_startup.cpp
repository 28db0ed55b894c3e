// Start-up to the window shown: the tool's whole start-up (the probe in an
// installation folder of its own) against a minimal Qt program that shows the
// same form, run in turns. Each time is from the spawn to the "shown" line.
//
//   bench_startup PROBE MINIMAL FORM_DIR RUNS

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double seconds_to_shown(const char *program, const char *argument)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return -1;
    }
    QByteArray said;
    char buffer[256];
    double seconds = -1;
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<int>(n));
        if (said.contains("shown\n")) {
            seconds = timer.nsecsElapsed() / 1e9;
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_startup PROBE MINIMAL FORM_DIR RUNS\n");
        return 2;
    }
    const int runs = std::atoi(argv[4]);
    // Once each first: the first start of a program loads its files from disk.
    seconds_to_shown(argv[1], nullptr);
    seconds_to_shown(argv[2], argv[3]);
    for (int run = 0; run < runs; ++run) {
        std::printf("tool %.6f\n", seconds_to_shown(argv[1], nullptr));
        std::printf("minimal %.6f\n", seconds_to_shown(argv[2], argv[3]));
        std::fflush(stdout);
    }
    return 0;
}
