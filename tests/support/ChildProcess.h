#pragma once

// A child process started with fork and exec, its stdin and stdout connected by pipes.

#include <csignal>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavitest
{
class ChildProcess
{
public:
    explicit ChildProcess (std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe (in) != 0 || pipe (out) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            dup2 (in[0], 0);
            dup2 (out[1], 1);
            close (in[0]); close (in[1]); close (out[0]); close (out[1]);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (127);
        }
        close (in[0]);
        close (out[1]);
        toChild = in[1];
        fromChild = out[0];
    }

    ~ChildProcess()
    {
        closeInput();
        if (fromChild >= 0)
            close (fromChild);
        if (pid > 0 && ! reaped)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // Reads one line that the child printed (without the newline); empty at end of stream.
    std::string readLine()
    {
        std::string line;
        char c;
        while (fromChild >= 0 && read (fromChild, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    void writeLine (const std::string& text)
    {
        const std::string line = text + "\n";
        if (toChild >= 0)
            (void) ! write (toChild, line.data(), line.size());
    }

    void closeInput()
    {
        if (toChild >= 0)
            close (toChild);
        toChild = -1;
    }

    void kill9() { if (pid > 0) kill (pid, SIGKILL); }

    // Waits for the child and returns its exit code (128 + signal when it was killed).
    int wait()
    {
        if (pid <= 0 || reaped)
            return -1;
        int status = 0;
        waitpid (pid, &status, 0);
        return reap (status);
    }

    // Like wait(), but kills a child that is still running after timeoutMs and then returns
    // kTimedOut. Read its output afterwards (it must fit the pipe: a few kilobytes).
    static constexpr int kTimedOut = -2;
    int waitFor (int timeoutMs)
    {
        if (pid <= 0 || reaped)
            return -1;
        for (int waited = 0;; waited += 20)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
                return reap (status);
            if (waited >= timeoutMs)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                reap (status);
                return kTimedOut;
            }
            usleep (20000);
        }
    }

private:
    int reap (int status)
    {
        reaped = true;
        if (WIFEXITED (status))
            return WEXITSTATUS (status);
        return 128 + WTERMSIG (status);
    }

    pid_t pid = -1;
    int toChild = -1, fromChild = -1;
    bool reaped = false;
};
} // namespace tavitest
